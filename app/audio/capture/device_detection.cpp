/*
 * Sorts an audio device into Bluetooth, Wired or Unknown, first by its name and, only if no name
 * pattern fits, by how long its buffer lasts. The first check that hits returns, so the order of
 * the checks decides names that fit several: "Jabra USB Audio" is Wired because "usb audio" is
 * tested before "jabra". Nothing is kept between calls.
 */
#include "audio/capture/device_detection.hpp"

#include "core/log.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <string>

namespace tovrinax::audio {
namespace {
constexpr std::string_view device_detection_log = "app_lib::audio::device_detection";

// Returns the first pattern in list order that occurs anywhere in the name: "jabra bluetooth
// headset" yields "bluetooth", which stands before "jabra" in its list. An empty result means no
// hit, so a list must not hold an empty pattern.
template <std::size_t N>
std::string_view first_contained(const std::string& name, const std::array<std::string_view, N>& patterns) {
  for (auto pattern : patterns)
    if (name.find(pattern) != std::string::npos) return pattern;
  return {};
}
}  // namespace

AudioDeviceKind classify_audio_device(std::string_view name, std::uint32_t buffer_size, std::uint32_t sample_rate) {
  LOG_INFO(device_detection_log, "🔍 Detecting device type for: '{}'", name);
  // The patterns below are all lower case and are matched against this copy; the log lines keep
  // the name as given.
  const std::string lower = lowercase_unicode(name);
  auto contains = [&](std::string_view part) { return lower.find(part) != std::string::npos; };

  // Endpoint names as sound systems commonly give them.
  if (lower.starts_with("bluetooth audio")) {
    LOG_INFO(device_detection_log, "✅ Bluetooth Audio prefix detected for '{}'", name);
    return AudioDeviceKind::Bluetooth;
  }
  if (contains("bluetooth hands-free")) {
    LOG_INFO(device_detection_log, "✅ Bluetooth Hands-Free detected for '{}'", name);
    return AudioDeviceKind::Bluetooth;
  }
  if (contains("bluetooth stereo")) {
    LOG_INFO(device_detection_log, "✅ Bluetooth Stereo detected for '{}'", name);
    return AudioDeviceKind::Bluetooth;
  }
  if (contains("usb audio")) {
    LOG_INFO(device_detection_log, "✅ USB Audio detected for '{}'", name);
    return AudioDeviceKind::Wired;
  }
  if (contains("realtek") || contains("conexant")) {
    LOG_INFO(device_detection_log, "✅ Built-in audio detected for '{}'", name);
    return AudioDeviceKind::Wired;
  }

  static constexpr std::array<std::string_view, 3> tier1 = {"airpods", "airpods pro", "airpods max"};
  static constexpr std::array<std::string_view, 9> tier2 = {"bluetooth",  "wh-1000xm",          "quietcomfort",
                                                            "freebuds",   "galaxy buds",        "surface headphones",
                                                            "beats",      "jabra",              "plantronics"};
  // The spaces keep "bt" from matching inside a word such as "subtle". "BT Headset" and "Speaker
  // BT" match, a bare "BT" does not.
  static constexpr std::array<std::string_view, 3> tier3 = {"bt ", " bt", "wireless"};
  static constexpr std::array<std::string_view, 5> virtual_devices = {"blackhole", "vb-audio", "virtual", "loopback",
                                                                      "monitor"};
  if (auto hit = first_contained(lower, tier1); !hit.empty()) {
    LOG_INFO(device_detection_log, "🎧 Tier 1 Bluetooth pattern matched: '{}' (pattern: '{}')", name, hit);
    return AudioDeviceKind::Bluetooth;
  }
  if (auto hit = first_contained(lower, tier2); !hit.empty()) {
    LOG_INFO(device_detection_log, "🎧 Tier 2 Bluetooth pattern matched: '{}' (pattern: '{}')", name, hit);
    return AudioDeviceKind::Bluetooth;
  }
  if (auto hit = first_contained(lower, tier3); !hit.empty()) {
    LOG_WARN(device_detection_log, "⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower confidence", name, hit);
    return AudioDeviceKind::Bluetooth;
  }
  // Reached only without a Bluetooth hit: "Wireless Monitor" has already returned as Bluetooth at
  // tier 3.
  if (auto hit = first_contained(lower, virtual_devices); !hit.empty()) {
    LOG_INFO(device_detection_log, "🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating as Wired", name, hit);
    return AudioDeviceKind::Wired;
  }

  auto undetermined = [&] {
    LOG_WARN(device_detection_log, "⚠️ Could not determine device type for '{}', using conservative (Bluetooth-like) settings", name);
    return AudioDeviceKind::Unknown;
  };
  // Without this check a zero buffer size would come out as 0 ms and pass for Wired, and a zero
  // rate under a real buffer size would divide to infinity and pass for Bluetooth.
  if (buffer_size == 0 || sample_rate == 0) return undetermined();
  // The cast keeps the fraction; integer division would make 512 / 48000 zero. At 48000 Hz, 4096
  // frames last 85.3 ms and give Bluetooth, 512 last 10.7 ms and give Wired, and 1024 last 21.3 ms
  // and give Unknown.
  double latency_ms = static_cast<double>(buffer_size) / sample_rate * 1000.0;
  if (latency_ms > 50.0) {
    LOG_WARN(device_detection_log, "⚠️ High buffer latency detected: {:.2}ms (buffer_size={}, sample_rate={})", latency_ms,
             buffer_size, sample_rate);
    LOG_WARN(device_detection_log, "   Treating as Bluetooth device (buffer size heuristic)");
    return AudioDeviceKind::Bluetooth;
  }
  if (latency_ms < 20.0) {
    LOG_DEBUG(device_detection_log, "✓ Low buffer latency: {:.2}ms - likely wired device", latency_ms);
    return AudioDeviceKind::Wired;
  }
  LOG_DEBUG(device_detection_log, "⚠️ Ambiguous buffer latency: {:.2}ms - cannot determine device type from buffer size",
            latency_ms);
  // From 20 to 50 ms, both ends included, the buffer does not settle the kind.
  return undetermined();
}

}  // namespace tovrinax::audio
