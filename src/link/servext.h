#pragma once
// The owner object handed to the server's hosts (the main window); the server
// never uses it. Hosts cast it to the interface they expect.

class ServExt {
 public:
  ServExt() = default;
  virtual ~ServExt() = default;
  ServExt(const ServExt&) = delete;
  ServExt& operator=(const ServExt&) = delete;
};
