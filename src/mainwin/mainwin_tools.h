#pragma once
// Helpers of the connected tools panel: the MAC look-up of a tool's address
// in the PC's neighbour table.

#include <QString>
#include <QStringList>

#include <optional>

class ToolConn;

// The text of a tool's item in the tool list: "127.0.0.1:41626
// (02:a0:b0:c0:d0:01) · SIM00001", the MAC and serial number once known.
QString tool_item_text(const ToolConn& conn);

// The kernel's neighbour table on Linux.
inline constexpr const char* PATH_NEIGH_TABLE = "/proc/net/arp";

// A dotted IPv4 address: four decimal parts of 0 to 255, nothing else.
bool is_ipv4_text(const QString& ip);

// Six pairs of hexadecimal digits joined by ":" or "-" (all by the same
// one), not all zero, lower-cased; empty for anything else, such as
// "(incomplete)".
std::optional<QString> well_formed_mac(const QString& text);

// The MAC of `ip` in the text of the neighbour table (columns: address, type,
// flags, hardware address, mask, device); an entry whose flags say it is
// incomplete gives none.
std::optional<QString> neigh_table_mac(const QString& table_text, const QString& ip);

// The MAC of `ip` in the output of the system's arp program: the first line
// that begins with the address and a blank, its second field on Windows,
// its third elsewhere.
std::optional<QString> arp_output_mac(const QString& output, const QString& ip, bool windows);

// Reads the neighbour table at `path` for `ip`; none when it cannot be read.
std::optional<QString> lookup_neigh_table(const QString& path, const QString& ip);

// Runs `program` with `args` directly (never through a shell, without a
// console window, a few seconds at most) and reads the MAC of `ip` from its
// output; none when it cannot run.
std::optional<QString> arp_program_mac(const QString& program, const QStringList& args, const QString& ip,
                                       bool windows);

// The look-up of a new tool, run on the worker pool: an address that is not
// dotted IPv4 or begins with "127." gives none without asking the system; on
// Linux the neighbour table is read, elsewhere the arp program of the
// system's program folder is run.
std::optional<QString> get_arp_mac(const QString& ip);
