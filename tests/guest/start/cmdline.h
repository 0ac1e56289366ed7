/*
 * Command-line splitting of the start routines.
 *
 * Follows the rules of the Visual C++ 6 era runtime, so that a guest test sees its
 * arguments the way a program of that time would:
 *   - the program name ends at the next quote when it starts with one, otherwise at
 *     the first space or tab; backslashes in it are plain characters;
 *   - other arguments are separated by spaces and tabs outside quotes;
 *   - 2n backslashes before a quote give n backslashes and the quote toggles quoting;
 *     2n+1 backslashes before a quote give n backslashes and a literal quote;
 *     backslashes before anything else are literal;
 *   - inside quotes, "" gives a literal quote and ends the quoted part.
 *
 * Two passes, like the runtime: call once with argv and args NULL to learn the sizes
 * (argument slots including the closing NULL, bytes including every terminator), then
 * again with storage of those sizes.
 *
 * Bytes are taken one by one (no double-byte lead-byte handling): the tests pass
 * ASCII command lines. Plain C without any library, so that the freestanding start
 * code and the host-side unit test share it.
 */
#ifndef PONDLE_GUEST_CMDLINE_H
#define PONDLE_GUEST_CMDLINE_H

#define PONDLE_CMDLINE_PUT(c) \
    do { \
        if (args) \
            *args++ = (c); \
        ++*numchars; \
    } while (0)

__attribute__((unused)) static void pondle_parse_cmdline(const char *p, char **argv, char *args, int *numargs, int *numchars)
{
    int inquote = 0;

    *numargs = 1; /* the NULL that closes argv */
    *numchars = 0;
    if (!p)
        p = "";

    if (argv)
        *argv++ = args;
    ++*numargs;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
            PONDLE_CMDLINE_PUT(*p);
            ++p;
        }
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            PONDLE_CMDLINE_PUT(*p);
            ++p;
        }
    }
    PONDLE_CMDLINE_PUT('\0');

    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            break;

        if (argv)
            *argv++ = args;
        ++*numargs;
        for (;;) {
            unsigned slashes = 0;
            int copy = 1;

            while (*p == '\\') {
                ++p;
                ++slashes;
            }
            if (*p == '"') {
                if (slashes % 2 == 0) {
                    if (inquote && p[1] == '"')
                        ++p; /* "" inside quotes: keep the second one */
                    else
                        copy = 0;
                    inquote = !inquote;
                }
                slashes /= 2;
            }
            while (slashes--)
                PONDLE_CMDLINE_PUT('\\');
            if (*p == '\0' || (!inquote && (*p == ' ' || *p == '\t')))
                break;
            if (copy)
                PONDLE_CMDLINE_PUT(*p);
            ++p;
        }
        PONDLE_CMDLINE_PUT('\0');
    }
    if (argv)
        *argv = 0;
}

#undef PONDLE_CMDLINE_PUT

/*
 * The lpCmdLine of WinMain: the command line after the program name (quoted or up to
 * the first blank) and the blanks that follow it. Every byte up to the space counts
 * as blank, as in the runtime of that era.
 */
__attribute__((unused)) static const char *pondle_skip_program_name(const char *p)
{
    if (!p)
        return "";
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while ((unsigned char)*p > ' ')
            ++p;
    }
    while (*p != '\0' && (unsigned char)*p <= ' ')
        ++p;
    return p;
}

#endif
