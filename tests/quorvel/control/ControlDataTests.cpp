/*
 * Checks how the control's stored settings block is read and written back, on bytes laid out by
 * hand so the parser is not judged by its own serializer alone. A good block is parsed, compared
 * field by field and serialized again. The same block is then cut short or altered, and the parser
 * must return nothing and leave a message. A separate block covers the conversion of its texts to
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/quorvel/control/ControlData.h"

namespace quorvel {
namespace {

// The block of the recorder's window description, byte for byte.
std::vector<std::uint8_t> WindowBlock() {
  const std::string stock = "C:\\Arquivos de programas\\Quorvel4\\StockSigs\\";
  const std::string config = "C:\\Arquivos de programas\\Quorvel4";
  // Little-endian header of 16 bytes: version halves 0 and 4, width 0x0A56 = 2646, height 0x052B =
  // 1323, then a reserved value that must be zero. Each path follows as one length byte and its
  // characters.
  std::vector<std::uint8_t> b{0x00, 0x00, 0x04, 0x00, 0x56, 0x0A, 0, 0, 0x2B, 0x05, 0, 0, 0, 0, 0, 0};
  b.push_back(static_cast<std::uint8_t>(stock.size()));
  b.insert(b.end(), stock.begin(), stock.end());
  b.push_back(static_cast<std::uint8_t>(config.size()));
  b.insert(b.end(), config.begin(), config.end());
  return b;
}

TEST(ControlData, ReadsTheWindowsBlock) {
  const auto block = WindowBlock();
  ASSERT_EQ(block.size(), 95u);
  std::string error;
  const auto data = ParseControlData(block, &error);
  ASSERT_TRUE(data) << error;
  EXPECT_EQ(data->extentWidth, 2646);
  EXPECT_EQ(data->extentHeight, 1323);
  EXPECT_EQ(data->stockSigPath, "C:\\Arquivos de programas\\Quorvel4\\StockSigs\\");
  EXPECT_EQ(data->configPath, "C:\\Arquivos de programas\\Quorvel4");
  EXPECT_EQ(SerializeControlData(*data), block);
}

TEST(ControlData, TextsAreWindows1252AndMayBeEmpty) {
  std::vector<std::uint8_t> b{0x00, 0x00, 0x04, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8};
  for (char c : std::string("Grava\xe7\xe3o")) b.push_back(static_cast<std::uint8_t>(c));
  b.back() = 0x80;  // the euro sign
  b.push_back(0);
  std::string error;
  const auto data = ParseControlData(b, &error);
  ASSERT_TRUE(data) << error;
  EXPECT_EQ(data->stockSigPath, "Grava\xc3\xa7\xc3\xa3\xe2\x82\xac");
  EXPECT_EQ(data->configPath, "");
}

TEST(ControlData, EveryTruncationFails) {
  const auto block = WindowBlock();
  // The length bytes account for everything after the header, so no shorter prefix is complete: at
  // n = 61 the first path is whole but the second length byte is absent.
  for (std::size_t n = 0; n < block.size(); ++n) {
    std::string error;
    EXPECT_FALSE(ParseControlData(std::span(block.data(), n), &error)) << n << " bytes";
    EXPECT_FALSE(error.empty());
  }
}

TEST(ControlData, RefusesMalformedBlocks) {
  struct Case {
    std::string what;
    std::function<void(std::vector<std::uint8_t> &)> spoil;
    std::string says;
  } cases[] = {
      {"another version", [](auto &b) { b[2] = 5; }, "version"},
      {"a minor version", [](auto &b) { b[0] = 1; }, "version"},
      {"reserved value set", [](auto &b) { b[12] = 1; }, "reserved"},
      {"a byte left over", [](auto &b) { b.push_back(0); }, "follow"},
      {"first length past the end", [](auto &b) { b[16] = 200; }, "past the end"},
      {"second length past the end", [](auto &b) { b[17 + 44] = 34; }, "past the end"},
      {"a zero byte in a path", [](auto &b) { b[20] = 0; }, "zero byte"},
  };
  // Byte 16 is the first length and byte 17 + 44 the second; raising the latter from 33 to 34 asks
  // for just one byte too many.
  for (const auto &c : cases) {
    auto block = WindowBlock();
    c.spoil(block);
    std::string error;
    EXPECT_FALSE(ParseControlData(block, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace quorvel
