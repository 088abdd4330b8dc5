#pragma once
// Several Qt Test classes in one executable: each test file registers its
// class with VANTOR_TEST(Class); the shared main runs them all in turn.

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace testmain {
using Factory = std::function<std::unique_ptr<QObject>()>;
bool register_test(const char* name, Factory f);
}  // namespace testmain

#define VANTOR_TEST(Class)                           \
  static const bool vantor_test_registered_##Class = \
      testmain::register_test(#Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); });
