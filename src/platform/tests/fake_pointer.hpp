// The X pointer driven as a user would, through the XTest extension: moves
// and button presses reach every client of the display as real input.
#pragma once

namespace wendral::platform::testing {

class FakePointer {
 public:
  FakePointer();
  ~FakePointer();
  FakePointer(const FakePointer&) = delete;
  FakePointer& operator=(const FakePointer&) = delete;

  // False when there is no display or no XTest extension.
  bool ok() const { return display_ != nullptr; }
  void move_to(int x, int y);
  void press(int button);
  void release(int button);

 private:
  void* display_ = nullptr;
};

}  // namespace wendral::platform::testing
