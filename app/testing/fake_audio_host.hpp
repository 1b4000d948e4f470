// Test double of the audio host: devices the test sets, streams the test drives. Buffers are
// delivered on the test's own thread by `deliver`; a dropped stream receives nothing more.
#pragma once

#include "platform/audio_host.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::testing {

// A device with one format, listed with that format as its default and only range.
inline platform::AudioHostDevice fake_device(std::string name, bool is_output, platform::StreamConfig config = {48000, 2, platform::SampleFormat::F32}) {
  platform::AudioHostDevice device;
  device.id = name;
  device.capture_source = name;
  device.name = std::move(name);
  device.is_output = is_output;
  device.default_config = config;
  device.supported_configs =
      std::vector<platform::SupportedConfigRange>{{config.channels, config.sample_rate, config.sample_rate, config.sample_format}};
  return device;
}

class FakeAudioHost : public platform::AudioHost {
 public:
  struct OpenStream {
    std::string device_id;
    platform::StreamConfig config;
    platform::AudioHostStream::DataCallback on_data;
    platform::AudioHostStream::ErrorCallback on_error;
    bool started = false;
    bool paused = false;
  };

  std::string_view name() const override { return "Fake"; }

  void set_devices(platform::AudioHostDevices devices) {
    std::lock_guard lock(shared_->mutex);
    shared_->devices = std::move(devices);
    shared_->listing_error.reset();
  }
  // Every listing fails with `error` until devices are set again.
  void fail_listing(std::string error) {
    std::lock_guard lock(shared_->mutex);
    shared_->listing_error = std::move(error);
  }
  // From now on listing number n (1 for the first) answers `script(n)`.
  using Script = std::function<std::expected<platform::AudioHostDevices, std::string>(int listing)>;
  void set_script(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->script = std::move(script);
  }
  void fail_build(std::string error) { shared_->build_error = std::move(error); }
  void fail_start(std::string error) { shared_->start_error = std::move(error); }
  void fail_pause(std::string error) { shared_->pause_error = std::move(error); }

  // Listings after the first `count` wait in the host until `release_listings`, so that a test sees
  // the effects of exactly those, however late it gets to look.
  void hold_listings_after(int count) {
    std::lock_guard lock(shared_->mutex);
    shared_->hold_after = count;
  }
  void release_listings() {
    std::lock_guard lock(shared_->mutex);
    shared_->hold_after = INT_MAX;
    shared_->released.notify_all();
  }
  // Whether a listing waits for `release_listings`.
  bool listing_held() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
  }

  std::expected<platform::AudioHostDevices, std::string> devices() override {
    std::unique_lock lock(shared_->mutex);
    if (shared_->listings >= shared_->hold_after) {
      shared_->held = true;
      shared_->released.wait(lock, [&] { return shared_->listings < shared_->hold_after; });
      shared_->held = false;
    }
    ++shared_->listings;
    if (shared_->script) return shared_->script(shared_->listings);
    if (shared_->listing_error) return std::unexpected(*shared_->listing_error);
    return shared_->devices;
  }

  std::expected<std::unique_ptr<platform::AudioHostStream>, std::string> build_input_stream(
      const platform::AudioHostDevice& device, const platform::StreamConfig& config,
      platform::AudioHostStream::DataCallback on_data, platform::AudioHostStream::ErrorCallback on_error) override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->build_error.empty()) return std::unexpected(shared_->build_error);
    shared_->built.push_back(config);
    auto open = std::make_shared<OpenStream>(OpenStream{device.id, config, std::move(on_data), std::move(on_error)});
    shared_->streams.push_back(open);
    return std::make_unique<Stream>(shared_, open);
  }

  // Hands `buffer` to every started stream on the device; answers how many got it.
  int deliver(const std::string& device_id, const platform::SampleBuffer& buffer) {
    std::lock_guard lock(shared_->mutex);
    int delivered = 0;
    for (auto& stream : shared_->streams) {
      if (stream->device_id != device_id || !stream->started || stream->paused) continue;
      stream->on_data(buffer);
      ++delivered;
    }
    return delivered;
  }
  void report_error(const std::string& device_id, const std::string& error) {
    std::lock_guard lock(shared_->mutex);
    for (auto& stream : shared_->streams)
      if (stream->device_id == device_id) stream->on_error(error);
  }

  std::size_t open_streams() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->streams.size();
  }
  std::optional<OpenStream> last_stream() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->streams.empty()) return std::nullopt;
    return *shared_->streams.back();
  }
  // The configuration of every stream built so far, oldest first.
  std::vector<platform::StreamConfig> built_configs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->built;
  }
  int listings() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->listings;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    platform::AudioHostDevices devices;
    std::optional<std::string> listing_error;
    Script script;
    std::string build_error;
    std::string start_error;
    std::string pause_error;
    std::vector<std::shared_ptr<OpenStream>> streams;
    std::vector<platform::StreamConfig> built;
    int listings = 0;
    int hold_after = INT_MAX;
    bool held = false;
    std::condition_variable released;
  };

  class Stream : public platform::AudioHostStream {
   public:
    Stream(std::shared_ptr<Shared> shared, std::shared_ptr<OpenStream> open) : shared_(std::move(shared)), open_(std::move(open)) {}
    ~Stream() override {
      std::lock_guard lock(shared_->mutex);
      std::erase(shared_->streams, open_);
    }
    std::expected<void, std::string> start() override {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->start_error.empty()) return std::unexpected(shared_->start_error);
      open_->started = true;
      open_->paused = false;
      return {};
    }
    std::expected<void, std::string> pause() override {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->pause_error.empty()) return std::unexpected(shared_->pause_error);
      open_->paused = true;
      return {};
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<OpenStream> open_;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tovrinax::testing
