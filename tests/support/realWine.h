#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Debian's real Wine, run on the prefix that the environment names (a test's TTempMachine points WINEPREFIX,
// HOME and TMPDIR into its own folder), without a display, with Wine's messages off and without the Mono and
// Gecko installers. Every run waits for its command; the destructor ends the prefix's wineserver, so that the
// registry files are Wine's saved ones and no server outlives the test.
class TRealWine {
public:
    TRealWine() = default;
    ~TRealWine();
    TRealWine(const TRealWine&) = delete;
    TRealWine& operator=(const TRealWine&) = delete;

    // Whether Debian's Wine is installed (its 64-bit loader and its server).
    static bool Installed();

    // Runs the loader with Arguments ("reg", "query", ...) and gives its exit status (-1 when it could not
    // be run); its standard output goes to Output when given.
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr);
    // Makes the prefix as "wineboot -i" does (a 64-bit one) and ends the server; true when it worked.
    bool Boot();
    // Ends the prefix's wineserver and waits until it has saved the registry and gone.
    void EndServer();

    // "reg query Key [/v Name] /reg:32|64": whether the key (and value) is found in that view.
    bool KeyFound(const std::string& key, int bits, const std::string& valueName = "");

private:
    int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::string* output);
};
