/*
 * Writes progress, lines, errors and questions to the console, and remembers in one flag whether
 * standard output was left mid-line, so that error lines and questions start on a fresh line.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace morwick {
namespace {

// Set by ConsoleWrite when its text does not end in a line end, cleared by ConsoleWriteLine;
// backspaces leave it as it is.
bool g_lineOpen = false;

}  // namespace

void ConsoleWrite(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    g_lineOpen = text.back() != '\n';
}

void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    g_lineOpen = false;
}

void ConsoleEndOpenLine() {
    if (g_lineOpen) ConsoleWriteLine();
}

void ConsoleFlush() { std::fflush(stdout); }

void ConsoleBackspaces(int count) {
    for (int i = 0; i < count; ++i) std::fputc(Backspace, stdout);
}

void ConsoleErrorLine(std::string_view text) {
    ConsoleEndOpenLine();
    // Flushed before writing to standard error, so buffered progress appears before the error on a
    // shared terminal.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ConsoleAsk(std::string_view text) {
    ConsoleEndOpenLine();
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void ConsoleAnswered(std::string_view answer) {
    std::fwrite(answer.data(), 1, answer.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool ConsoleOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool ConsoleInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool ConsoleReadLine(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        // Set for any character read, so an empty line ("\n") returns true and only end of input
        // with nothing read returns false.
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // Drops the carriage return of a CRLF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace morwick
