// The service's readers of request bytes: the Range header, a search's parameters, a catalogue id from the
// path, the listen host, the JSON of a record made of arbitrary text, an account's lines, another recorder's
// Content-Range, and a row's stored events.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue/SqlCatalogue.h"
#include "web/Access.h"
#include "web/Query.h"
#include "web/Relay.h"
#include "web/Roles.h"
#include "web/WebService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: {
      // A range against files of a few sizes: a partial answer always lies inside the file.
      for (std::uint64_t length :
           {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, std::uint64_t{1} << 40}) {
        const auto range = web::ParseRange(text, length);
        if (range.kind == web::ByteRange::Kind::Partial && (range.first > range.last || range.last >= length))
          __builtin_trap();
      }
      break;
    }
    case 1: {
      // "name=value&name=value", as the HTTP layer hands parameters over.
      web::Parameters parameters;
      std::size_t at = 0;
      while (at <= text.size()) {
        auto end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        const auto equals = pair.find('=');
        parameters.emplace(pair.substr(0, equals),
                           equals == std::string::npos ? "" : pair.substr(equals + 1));
        at = end + 1;
      }
      const auto parsed = web::ParseSearch(parameters);
      if (const auto *query = std::get_if<catalogue::SearchQuery>(&parsed)) {
        if (query->limit < 1 || query->limit > 200) __builtin_trap();
        if (query->fromMs && query->toMs && *query->fromMs > *query->toMs) __builtin_trap();
      }
      break;
    }
    case 2:
      if (const auto id = web::ParseId(text); id && *id < 1) __builtin_trap();
      web::IsLocalAddress(text);
      break;
    case 3: {
      catalogue::CallRecord record;
      record.callerId = text;
      record.recordings.push_back({});
      record.recordings[0].filePath = text;
      record.events.push_back({catalogue::EventKind::Digit, -1, text});
      // Whatever the row holds, the answer is JSON the page can read.
      const std::string json = web::RecordJson(record, web::AudioPlace{text}, {text});
      if (!nlohmann::json::accept(json)) __builtin_trap();
      break;
    }
    case 4: {
      std::string why;
      if (const auto lines = web::ParseLines(text, why)) {
        for (const auto &scope : *lines)
          if (scope.recorderId.empty() || scope.firstLine > scope.lastLine || scope.lastLine > 60)
            __builtin_trap();
      } else if (why.empty()) {
        __builtin_trap();
      }
      break;
    }
    case 5:
      web::ContentRangeTotal(text);
      break;
    case 6: {
      bool damaged = false;
      for (const auto &event : catalogue::DecodeEvents(text, &damaged))
        if (event.kind < catalogue::EventKind::Ring || event.kind > catalogue::EventKind::Digit)
          __builtin_trap();
      break;
    }
  }
  return 0;
}
