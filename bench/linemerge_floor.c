/* The least a program with linemerge's duty can do: the same command line (an output file,
   then file sources, -s words and @ escape items), large reads, lines split at CR (with the LF
   after it) and cut to 255 characters, Ctrl-Z as the end of a file, and one write per pass.
   No checks beyond what the duty needs; a benchmark floor, not a tool. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { blockSize = 65536, maximumSources = 10, pieceMaximum = 255 };

struct source {
    int descriptor; /* -1 for a literal */
    const char *text;
    size_t length;
    int ended;
    size_t start, end;
    char block[blockSize];
};

static struct source sources[maximumSources];
static char pass[maximumSources * pieceMaximum];

static int fill(struct source *s)
{
    ssize_t got = read(s->descriptor, s->block, blockSize);
    s->start = 0;
    s->end = got > 0 ? (size_t)got : 0;
    if (got <= 0 || memchr(s->block, 26, s->end) == s->block) s->ended = 1;
    return !s->ended;
}

/* The next character without taking it; -1 at the end of the text. */
static int look(struct source *s)
{
    if (s->ended) return -1;
    if (s->start == s->end && !fill(s)) return -1;
    int c = (unsigned char)s->block[s->start];
    if (c == 26) s->ended = 1;
    return c == 26 ? -1 : c;
}

/* Appends the next line, cut to 255 characters, and passes over the rest and its line end. */
static size_t takeLine(struct source *s, char *into)
{
    size_t taken = 0;
    for (;;) {
        if (look(s) < 0) return taken;
        char *from = s->block + s->start;
        size_t available = s->end - s->start;
        char *cr = memchr(from, '\r', available);
        char *z = memchr(from, 26, cr ? (size_t)(cr - from) : available);
        size_t run = (size_t)((z ? z : cr ? cr : from + available) - from);
        size_t copy = run < pieceMaximum - taken ? run : pieceMaximum - taken;
        memcpy(into + taken, from, copy);
        taken += copy;
        s->start += run;
        if (z) { s->ended = 1; return taken; }
        if (cr) {
            s->start++;
            if (look(s) == '\n') s->start++;
            return taken;
        }
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) return 1;
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return 2;
    int count = 0, literalNext = 0;
    for (int n = 2; n < argc && count < maximumSources; ++n) {
        const char *word = argv[n];
        struct source *s = &sources[count];
        if (strcmp(word, "-s") == 0 || strcmp(word, "-S") == 0) { literalNext = 1; continue; }
        s->descriptor = -1;
        if (word[0] == '@') {
            static const char *const escapes = "nNsStTcC@-";
            static const char *const texts[] = {"\r\n", "\r\n", " ", " ", "\t", "\t", "\033", "\033", "@", "-"};
            const char *at = strchr(escapes, word[1]);
            if (!at || word[1] == 0 || word[2] != 0) return 4;
            s->text = texts[at - escapes];
        } else if (literalNext) {
            s->text = word;
            literalNext = 0;
        } else {
            s->descriptor = open(word, O_RDONLY);
            if (s->descriptor < 0) return 5;
        }
        if (s->text) s->length = strlen(s->text);
        ++count;
    }
    int allDone;
    do {
        allDone = 1;
        size_t length = 0;
        for (int index = 0; index < count; ++index) {
            struct source *s = &sources[index];
            if (s->descriptor < 0) {
                memcpy(pass + length, s->text, s->length);
                length += s->length;
                continue;
            }
            length += takeLine(s, pass + length);
            if (allDone) allDone = look(s) < 0;
        }
        if (length > 0 && write(out, pass, length) != (ssize_t)length) return 101;
    } while (!allDone);
    return 0;
}
