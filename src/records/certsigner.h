#pragma once
// Who signs the certificates at this bench and with which reference torque
// meter, as the operator typed them in the report dialog; remembered per
// user in the per-user config folder, so the next certificate starts from
// them.

#include <QDate>
#include <QMetaType>
#include <QString>

namespace records {

struct CertHeader;

inline constexpr const char* DOC_CERT_SIGNER = "certificate.json";

struct CertSigner {
  QString operator_name;
  QString meter_id;
  QDate meter_due;  // invalid: not typed
  bool operator==(const CertSigner&) const = default;
};

// The file in the user's config folder; empty when the platform has none.
QString cert_signer_path();
// A missing file is an empty signer and no error; a damaged one is an empty
// signer with the reason in `error`.
CertSigner load_cert_signer(const QString& path, QString* error = nullptr);
// Written whole (a temporary file renamed); false with the reason in `error`.
bool save_cert_signer(const QString& path, const CertSigner& s, QString* error = nullptr);

// The header of a certificate printed now at `bench`: this program's
// version, the time, and the operator and meter last typed by this user.
// The report number, the role and the level are the caller's to add.
CertHeader header_for_printing(const QString& bench);

}  // namespace records
Q_DECLARE_METATYPE(records::CertSigner)
