/* vexa_version_check VERSION FILE...: reads the version resource of each file as Windows does
 * (GetFileVersionInfo) and checks it: the fixed file and product versions are VERSION (1 to 4
 * numbers, the missing ones 0), the U.S. English strings give the same version as text, product
 * name "vexa", a file description, a company name, a copyright notice, and the file's own name as its
 * original file name. Prints one
 * line per file; exit status 0 when every file passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const char *query_string(void *info, const char *name) {
    char path[128];
    char *value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, (void **)&value, &length) || value == NULL || length == 0) return NULL;
    return value;
}

static const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

/* 0 when the file's resource matches, else a message in problem. */
static int check_file(const char *file, const char *version, const unsigned parts[4], char *problem, size_t size) {
    DWORD ignored = 0;
    DWORD bytes = GetFileVersionInfoSizeA(file, &ignored);
    if (bytes == 0) {
        snprintf(problem, size, "no version resource (GetFileVersionInfoSize: error %lu)", GetLastError());
        return 1;
    }
    void *info = malloc(bytes);
    if (info == NULL || !GetFileVersionInfoA(file, 0, bytes, info)) {
        snprintf(problem, size, "GetFileVersionInfo failed");
        free(info);
        return 1;
    }
    int bad = 0;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    DWORD ms = (parts[0] << 16) | parts[1], ls = (parts[2] << 16) | parts[3];
    if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || fixed == NULL || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BDu) {
        snprintf(problem, size, "no fixed file information");
        bad = 1;
    } else if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls || fixed->dwProductVersionMS != ms ||
               fixed->dwProductVersionLS != ls) {
        snprintf(problem, size, "fixed versions %lu.%lu.%lu.%lu / %lu.%lu.%lu.%lu, not %s",
                 fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                 fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
                 fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF, version);
        bad = 1;
    } else {
        static const char *const names[] = {"FileVersion", "ProductVersion", "ProductName", "FileDescription",
                                            "CompanyName", "LegalCopyright", "OriginalFilename"};
        const char *expected[] = {version, version, "vexa", NULL, NULL, NULL, base_name(file)};
        for (size_t i = 0; i < sizeof names / sizeof names[0] && !bad; i++) {
            const char *value = query_string(info, names[i]);
            if (value == NULL) {
                snprintf(problem, size, "no %s", names[i]);
                bad = 1;
            } else if (expected[i] != NULL && _stricmp(value, expected[i]) != 0) {
                snprintf(problem, size, "%s is \"%s\", not \"%s\"", names[i], value, expected[i]);
                bad = 1;
            }
        }
        const char *copyright = bad ? NULL : query_string(info, "LegalCopyright");
        if (copyright != NULL && strncmp(copyright, "Copyright ", 10) != 0) {
            snprintf(problem, size, "LegalCopyright \"%s\" is no copyright notice", copyright);
            bad = 1;
        }
        if (!bad)
            snprintf(problem, size, "%s, \"%s\", %s", query_string(info, "ProductVersion"),
                     query_string(info, "FileDescription"), copyright);
    }
    free(info);
    return bad;
}

int main(int argc, char **argv) {
    unsigned parts[4] = {0, 0, 0, 0};
    if (argc < 3 || sscanf(argv[1], "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) < 1) {
        fprintf(stderr, "usage: vexa_version_check VERSION FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 2; i < argc; i++) {
        char problem[256] = "";
        int bad = check_file(argv[i], argv[1], parts, problem, sizeof problem);
        printf("%s: %s: %s\n", bad ? "FAILED" : "ok", argv[i], problem);
        failures += bad;
    }
    return failures == 0 ? 0 : 1;
}
