// What a program tells whoever runs it (a terminal, or the system's journal when it runs as a service)
// about a fault: one line on standard error, "<program>: <layer>: <text>", where the program is the
// command the operator started (gravacao-audio, gravacoes-web, gravacoes-index ...) and the layer the part
// of it that speaks (the window and its service, the catalogue, the board, the web service). The journal
// stamps each line with its time and process, so the line carries neither. The operator's language is
// Portuguese; the board keeps its own words, which are also those of its GetErrorText.
#pragma once

#include <string>
#include <string_view>

namespace diagnostics {

// The layers, as their lines name them.
inline constexpr std::string_view kRecorder = "gravador";
inline constexpr std::string_view kCatalogue = "catalogo";
inline constexpr std::string_view kBoard = "quorvel";
inline constexpr std::string_view kWeb = "web";

// Names the program for every line of this process; main does it first, before any thread reports. A
// process that names none (a test) writes "<layer>: <text>".
void NameProgram(std::string_view program);

// The line without its newline. The text is kept on its one line: trailing white space is dropped and
// each line break inside it (a database's message of two lines) becomes one space.
std::string Line(std::string_view layer, std::string_view text);

// Writes Line(layer, text) and a newline to standard error at once, in one write, so that lines of
// several threads never mix.
void Report(std::string_view layer, std::string_view text);

}  // namespace diagnostics
