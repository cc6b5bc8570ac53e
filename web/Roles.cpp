/*
 * Reads role names and line lists from text, and decides what an account may hear. ParseLines
 * turns a list into scopes, in which firstLine 0 stands for every line and recorder "*" for every
 * recorder. The hearing checks settle administrators and auditors by role alone and look at the
 * scopes only for a listener, who needs just one that matches.
 */
#include "web/Roles.h"

#include <charconv>

namespace web {

namespace {

constexpr int kMostLine = 60;  // the most ports a recorder has

// The whole text must be a number from 1 to 60: "7a", "" and "61" are refused. Refusing 0 matters,
// as a scope would take it for every line.
std::optional<int> ParseLine(const std::string &text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMostLine)
    return std::nullopt;
  return value;
}

}  // namespace

const char *RoleName(Role role) {
  switch (role) {
    case Role::Administrator:
      return "administrator";
    case Role::Auditor:
      return "auditor";
    case Role::Listener:
      break;
  }
  return "listener";
}

std::optional<Role> ParseRole(const std::string &text) {
  // Comparing with RoleName keeps reading and writing in step; case counts.
  for (const Role role : {Role::Administrator, Role::Auditor, Role::Listener})
    if (text == RoleName(role)) return role;
  return std::nullopt;
}

bool Permissions::HearsEveryLine() const {
  if (role == Role::Administrator) return true;
  // An auditor hears nothing, even if lines holds scopes.
  if (role == Role::Auditor) return false;
  for (const auto &scope : lines)
    if (scope.recorderId == "*" && scope.firstLine == 0) return true;
  return false;
}

bool Permissions::MayHear(const std::string &recorderId, int line) const {
  if (role == Role::Administrator) return true;
  if (role == Role::Auditor) return false;
  for (const auto &scope : lines) {
    if (scope.recorderId != "*" && scope.recorderId != recorderId) continue;
    if (scope.firstLine == 0 || (line >= scope.firstLine && line <= scope.lastLine)) return true;
  }
  return false;
}

bool Permissions::MayHearRecorder(const std::string &recorderId) const {
  if (role == Role::Administrator) return true;
  if (role == Role::Auditor) return false;
  for (const auto &scope : lines)
    if (scope.recorderId == "*" || scope.recorderId == recorderId) return true;
  return false;
}

std::optional<std::vector<LineScope>> ParseLines(const std::string &text, std::string &why) {
  std::vector<LineScope> scopes;
  std::size_t at = 0;
  // With <=, an empty text or a trailing comma still yields one empty item, which is refused
  // below; after the last item, at is size + 1 and the loop ends.
  while (at <= text.size()) {
    auto end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    if (item == "*") {
      scopes.push_back({"*", 0, 0});
      continue;
    }
    const auto slash = item.find('/');
    if (slash == std::string::npos || slash == 0) {
      why = "esperado GRAVADOR/LINHA, GRAVADOR/PRIMEIRA-ÚLTIMA, GRAVADOR/* ou *, não '" + item + "'";
      return std::nullopt;
    }
    LineScope scope{item.substr(0, slash), 0, 0};
    const std::string lines = item.substr(slash + 1);
    if (lines != "*") {
      const auto dash = lines.find('-');
      const auto first = ParseLine(lines.substr(0, dash));
      // "3" has no dash, so first and last are both 3; "1-4-5" fails because "4-5" is not a
      // number.
      const auto last = dash == std::string::npos ? first : ParseLine(lines.substr(dash + 1));
      if (!first || !last || *last < *first) {
        why = "as linhas '" + lines + "' de " + scope.recorderId + " não são LINHA, PRIMEIRA-ÚLTIMA nem *";
        return std::nullopt;
      }
      scope.firstLine = *first;
      scope.lastLine = *last;
    }
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

}  // namespace web
