#pragma once
// The tool connection by name only, for headers that pass it around.

#include <memory>

class ToolConn;
using ToolConnPtr = std::shared_ptr<ToolConn>;
