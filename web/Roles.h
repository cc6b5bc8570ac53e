// What an account may do: its role, and for a listener the recorders and lines it may hear.
//
// In the accounts file a line is "user:hash", "user:hash:role" or "user:hash:listener:LINES", where role is
// administrator, auditor or listener and LINES a comma-separated list of "RECORDER/LINE",
// "RECORDER/FIRST-LAST", "RECORDER/*" or "*". A line of the old form "user:hash" is a listener of every line:
// what such an account could do before roles existed (it sees no audit).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace web {

enum class Role { Administrator, Auditor, Listener };

const char *RoleName(Role role);  // "administrator", "auditor", "listener"
std::optional<Role> ParseRole(const std::string &text);

// Lines of one recorder ("*": of every recorder); lines 0-0: every line of it.
struct LineScope {
  std::string recorderId;
  int firstLine = 0;
  int lastLine = 0;

  bool operator==(const LineScope &) const = default;
};

struct Permissions {
  Role role = Role::Listener;
  std::vector<LineScope> lines;  // a listener's; administrators hear every line, auditors none

  bool MayReadAudit() const { return role != Role::Listener; }
  bool MaySearchCalls() const { return role != Role::Auditor; }
  bool HearsEveryLine() const;
  bool MayHear(const std::string &recorderId, int line) const;
  // Whether any line of that recorder may be heard.
  bool MayHearRecorder(const std::string &recorderId) const;

  static Permissions Everything() { return {Role::Administrator, {}}; }

  bool operator==(const Permissions &) const = default;
};

// "pc1/1-4,pc2/*" into scopes; nothing (and a reason) for a malformed list.
std::optional<std::vector<LineScope>> ParseLines(const std::string &text, std::string &why);

}  // namespace web
