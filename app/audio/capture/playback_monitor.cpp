/*
 * Reads the host's default output and passes its name and rate to a plain text match, so the
 * Bluetooth flag and the device type are guesses from the name alone.
 */
#include "audio/capture/playback_monitor.hpp"

#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

namespace tovrinax::audio {

AudioOutputInfo describe_output_device(std::string_view name, std::optional<std::uint32_t> sample_rate) {
  const std::string lower = lowercase_unicode(name);
  auto contains = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  bool bluetooth = false;
  // One matching part is enough: "Wireless Headphones" contains "wireless" once lowercased, which
  // sets the flag.
  for (std::string_view pattern : {"bluetooth", "wireless", "bt ", "airpods", "wh-", "headset"})
    bluetooth = bluetooth || contains(pattern);
  // Speaker is tested first, so "Speaker/Headphones" becomes "Speaker".
  std::string type = contains("speaker")                              ? "Speaker"
                     : contains("headphone") || contains("headset") ? "Headphones"
                                                                      : "Unknown";
  return AudioOutputInfo{std::string(name), bluetooth, sample_rate, std::move(type)};
}

std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::AudioHost& host) {
  auto devices = host.devices();
  if (!devices || !devices->default_output)
    return std::unexpected(std::string("Failed to get audio output info: No default output device found"));
  const auto& output = *devices->default_output;
  // The rate stays empty when the output has no default config; the device is still described.
  std::optional<std::uint32_t> rate;
  if (output.default_config) rate = output.default_config->sample_rate;
  return describe_output_device(output.name, rate);
}

}  // namespace tovrinax::audio
