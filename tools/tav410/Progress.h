// Progress of long work, drawn on one terminal line and wiped when done; silent when the
// output is not a terminal, so logs and tests see only the results.
#pragma once

#include <ostream>
#include <string>

namespace tav410tool {

class Progress {
 public:
  Progress(std::ostream &Terminal, bool Enabled, int Steps)
      : Terminal_(Terminal), Enabled_(Enabled), Steps_(Steps) {}
  ~Progress() { Done(); }

  void Step(const std::string &What) {
    if (!Enabled_) return;
    Terminal_ << "\r\033[K[" << ++Current_ << "/" << Steps_ << "] " << What << "..." << std::flush;
  }
  void Done() {
    if (Enabled_ && Current_ > 0) Terminal_ << "\r\033[K" << std::flush;
    Current_ = 0;
  }

 private:
  std::ostream &Terminal_;
  bool Enabled_;
  int Steps_;
  int Current_ = 0;
};

}  // namespace tav410tool
