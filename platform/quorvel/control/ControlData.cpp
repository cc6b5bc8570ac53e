#include "platform/quorvel/control/ControlData.h"

#include "platform/com/WideString.h"

namespace quorvel {

namespace {

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool U32(std::uint32_t &out) {
    if (bytes_.size() - pos_ < 4) return false;
    out = static_cast<std::uint32_t>(bytes_[pos_]) | static_cast<std::uint32_t>(bytes_[pos_ + 1]) << 8 |
          static_cast<std::uint32_t>(bytes_[pos_ + 2]) << 16 |
          static_cast<std::uint32_t>(bytes_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }

  bool Text(std::string &out) {
    if (pos_ >= bytes_.size()) return false;
    const std::size_t n = bytes_[pos_];
    if (bytes_.size() - pos_ - 1 < n) return false;
    out.assign(reinterpret_cast<const char *>(bytes_.data() + pos_ + 1), n);
    pos_ += 1 + n;
    return true;
  }

  std::size_t Position() const { return pos_; }
  std::size_t Left() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

void PutU32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<std::uint8_t> &out, const std::string &utf8) {
  std::string bytes = com::Utf8ToCp1252(utf8);
  if (bytes.size() > 255) bytes.resize(255);
  out.push_back(static_cast<std::uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::optional<ControlData> ParseControlData(std::span<const std::uint8_t> block, std::string *error) {
  const auto fail = [&](const std::string &what) {
    *error = "ControlData: " + what;
    return std::nullopt;
  };
  Cursor in(block);
  std::uint32_t version = 0, width = 0, height = 0, reserved = 0;
  if (!in.U32(version)) return fail("the block is shorter than its version");
  if (version != kControlDataVersion) return fail("unknown version " + std::to_string(version));
  if (!in.U32(width) || !in.U32(height)) return fail("the block ends inside the extent");
  if (!in.U32(reserved)) return fail("the block ends before the reserved value");
  if (reserved != 0) return fail("the reserved value is " + std::to_string(reserved) + ", not 0");

  std::string stock, config;
  if (!in.Text(stock)) return fail("StockSigPath runs past the end of the block");
  if (!in.Text(config)) return fail("ConfigPath runs past the end of the block");
  if (in.Left() != 0) return fail(std::to_string(in.Left()) + " bytes follow ConfigPath");
  if (stock.find('\0') != std::string::npos) return fail("StockSigPath holds a zero byte");
  if (config.find('\0') != std::string::npos) return fail("ConfigPath holds a zero byte");

  ControlData data;
  data.extentWidth = static_cast<std::int32_t>(width);
  data.extentHeight = static_cast<std::int32_t>(height);
  data.stockSigPath = com::Cp1252ToUtf8(stock);
  data.configPath = com::Cp1252ToUtf8(config);
  return data;
}

std::vector<std::uint8_t> SerializeControlData(const ControlData &data) {
  std::vector<std::uint8_t> out;
  PutU32(out, kControlDataVersion);
  PutU32(out, static_cast<std::uint32_t>(data.extentWidth));
  PutU32(out, static_cast<std::uint32_t>(data.extentHeight));
  PutU32(out, 0);
  PutText(out, data.stockSigPath);
  PutText(out, data.configPath);
  return out;
}

}  // namespace quorvel
