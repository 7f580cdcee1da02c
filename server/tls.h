// The service's own certificate authority: made on the first start without a
// certificate of the owner's, kept in the data folder, and used to sign a
// server certificate for the host the service listens on. Readers are told
// to trust the CA file. Called once by "serve" before listening.
#pragma once

#include <string>

struct TlsFiles {
  std::string caPath;          // what readers trust
  std::string certPath, keyPath;
  std::string caFingerprint;   // SHA-256 of the CA certificate, "AB:CD:..."
  bool madeCa;                 // this start made the CA
};

// Makes what is missing in `folder` (private keys readable by the owner only):
// the CA, and a server certificate naming `host` (and the loopback names),
// made again when the host changes or the certificate nears its end.
bool ensureOwnCertificates(const std::string& folder, const std::string& host, TlsFiles* files, std::string* error);
// "AB:CD:..." of a PEM certificate file; empty when it does not read.
std::string certificateFingerprint(const std::string& path);
