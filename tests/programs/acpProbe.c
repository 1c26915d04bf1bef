/* A Windows program that writes the ANSI code page its process has, in decimal and a line break, to its
   standard output: real Wine, run in a locale, shows which code page it gives Windows programs there. It
   has no C library; the four functions it calls come from kernel32.dll (acpProbe.def). */
typedef void* HANDLE;
__declspec(dllimport) unsigned GetACP(void);
__declspec(dllimport) HANDLE GetStdHandle(unsigned handle);
__declspec(dllimport) int WriteFile(HANDLE file, const void* data, unsigned size, unsigned* written, void* overlapped);
__declspec(dllimport) void ExitProcess(unsigned code);

void Start(void) {
    char digits[12];
    char text[16];
    unsigned count = 0, length = 0, written = 0, value = GetACP();
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0)
        text[length++] = digits[--count];
    text[length++] = '\n';
    WriteFile(GetStdHandle((unsigned)-11), text, length, &written, 0);
    ExitProcess(0);
}
