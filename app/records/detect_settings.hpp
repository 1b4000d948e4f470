// Meeting detection: its settings ("meeting_detect.json") and the meeting programs it knows.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct DetectSettings {
  bool enabled = true;
  std::vector<std::string> disabled_apps;  // DetectApp keys the user switched off
  std::vector<std::string> ignore_list;    // keywords; matching paths or names are never reported
  bool stop_suggestion = false;
  bool popup = true;
  bool any_app = true;
};

constexpr auto record_layout(std::type_identity<DetectSettings>) {
  using D = DetectSettings;
  return record<D>("DetectSettings", field<&D::enabled>("enabled").defaulted(),
                   field<&D::disabled_apps>("disabled_apps").defaulted(),
                   field<&D::ignore_list>("ignore_list").defaulted(),
                   field<&D::stop_suggestion>("stop_suggestion").defaulted(),
                   field<&D::popup>("popup").defaulted(), field<&D::any_app>("any_app").defaulted());
}

struct DetectApp {
  std::string key;   // used in disabled_apps and in the detection events
  std::string name;  // shown to the user
};

constexpr auto record_layout(std::type_identity<DetectApp>) {
  return record<DetectApp>("DetectApp", field<&DetectApp::key>("key"), field<&DetectApp::name>("name"));
}

// The fixed list the settings page offers, whatever the settings say.
std::vector<DetectApp> meeting_detect_apps();

}  // namespace tovrinax
