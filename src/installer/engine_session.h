// What the engine's files share about a TP2 run in progress: the session of one run and the
// host through which its actions reach the engine. Private to the engine (engine.cpp and
// questions.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "installer/actions.h"
#include "installer/engine.h"

namespace tarvo {

// The end of input at a prompt: the rest of the TP2 file is left alone.
struct QuitRun {};

struct Installer::Session {
  std::string path;
  const Tp2File* tp2 = nullptr;
  const Tp2Language* language = nullptr;
  int32_t language_number = 0;
  bool interactive = true;
  std::map<int32_t, PlanChoice> plan;
  std::vector<TextRef> asked;
  bool name_search = false;
  std::vector<std::pair<int32_t, const Tp2Component*>> comps;  // file order

  std::vector<std::pair<int32_t, const Tp2Component*>> by_number() const {
    auto v = comps;
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }
  void skip_all() {
    for (auto& [n, choice] : plan) choice = PlanChoice::Skip;
  }
};

class Installer::Host : public ActionHost {
 public:
  Host(Installer& in, Session* s) : in_(in), s_(s) {}
  bool is_installed(const std::string& tp2, int32_t n) override {
    return in_.log.is_installed(tp2, n);
  }
  bool uninstall_component(const std::string& tp2, int32_t n) override {
    return in_.uninstall_component(tp2, n, false);
  }
  bool interactive() override { return s_ != nullptr && s_->interactive; }
  void load_tra(const std::string& path) override { in_.load_tra(path); }
  void queue_tp2(const std::string& path) override { in_.queue_tp2(path); }
  const std::string* language_directory() override {
    return s_ != nullptr && s_->language != nullptr ? &s_->language->directory : nullptr;
  }
  void add_exit_command(const std::string& command) override { in_.add_exit_command(command); }
  void report_failure() override { in_.report_failure(); }

 private:
  Installer& in_;
  Session* s_;
};

}  // namespace tarvo
