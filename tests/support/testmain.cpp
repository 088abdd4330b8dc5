#include "support/testmain.h"

#ifdef VANTOR_TESTMAIN_CORE
#include <QCoreApplication>
#else
#include <QApplication>
#endif
#include <QByteArray>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <utility>

namespace testmain {
namespace {
std::vector<std::pair<const char*, Factory>>& registry() {
  static std::vector<std::pair<const char*, Factory>> r;
  return r;
}
}  // namespace

bool register_test(const char* name, Factory f) {
  registry().emplace_back(name, std::move(f));
  return true;
}
}  // namespace testmain

// Usage: <exe> [ClassName] [QtTest options...]. With a class name first, only
// that class runs; the remaining arguments go to QTest.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef VANTOR_TESTMAIN_CORE
  QCoreApplication app(argc, argv);  // the layers below the window: no widgets
#else
  QApplication app(argc, argv);
#endif
  const char* only = nullptr;
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (i == 1 && argv[i][0] != '-') only = argv[i];
    else args.push_back(argv[i]);
  }
  int failed = 0;
  int ran = 0;
  for (auto& [name, make] : testmain::registry()) {
    if (only && std::strcmp(only, name) != 0) continue;
    ++ran;
    auto obj = make();
    failed += QTest::qExec(obj.get(), int(args.size()), args.data()) != 0 ? 1 : 0;
  }
  // A CTest entry whose class is gone must fail, not pass having run nothing.
  if (only && ran == 0) {
    std::fprintf(stderr, "no test class named %s in this executable\n", only);
    return 1;
  }
  return failed;
}
