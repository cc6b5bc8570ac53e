#include "platform/quorvel/board/PortSources.h"

#include "platform/quorvel/sources/Sources.h"

namespace quorvel {

std::unique_ptr<LineSource> OpenPortSource(const PortSourceConfig &config, std::string *error) {
  if (const auto *sim = std::get_if<SimulatorOptions>(&config.source))
    return OpenSimulatorSource(*sim, error);
  if (const auto *wav = std::get_if<WavSourceOptions>(&config.source)) return OpenWavSource(*wav, error);
  if (const auto *sip = std::get_if<SipSourceOptions>(&config.source)) return OpenSipSource(*sip, error);
  return OpenAlsaSource(std::get<AlsaSourceOptions>(config.source), error);
}

}  // namespace quorvel
