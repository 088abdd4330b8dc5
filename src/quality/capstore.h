#pragma once
// A capability study as the records store keeps it, and back: the store
// knows no quality types, the study knows no tables.

#include "quality/capstudy.h"
#include "records/store.h"

#include <optional>

namespace quality {

// The store's name of an end ("complete", "stopped", ...) and back.
QString cap_end_name(CapEnd e);
std::optional<CapEnd> cap_end_of(const QString& name);
// "pass", "fail", "incomplete", "undetermined".
QString cap_verdict_name(CapVerdict v);

// The record with its figures as computed now; `id` and `op_id` are the
// store's (0 and none for a study not yet kept).
records::StoredStudy stored_study(const CapStudyRecord& r, qint64 id = 0, std::optional<qint64> op_id = std::nullopt);
// The record a kept study stands for (its header empty: a certificate's
// header is made when it is printed); nullopt when a kept text is not what
// the study writes (a target or tolerance that is no torque or percentage).
std::optional<CapStudyRecord> study_record(const records::StoredStudy& s, QString* error = nullptr);

}  // namespace quality
