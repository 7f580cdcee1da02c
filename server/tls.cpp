// Making the CA and the server certificate with OpenSSL: P-256 keys, SHA-256
// signatures, the CA valid for ten years, the server certificate for two.
#include "server/tls.h"

#include "base/base.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a fresh P-256 key pair. A null result is checked by each caller before anything is signed
// or written.
static EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

static bool writePem(const std::string& path, bool secret, EVP_PKEY* key, X509* cert) {
  // Written beside and renamed, so a crash never leaves half a key in place.
  std::string temporary = path + ".new";
  // Private keys get mode 0600 and certificates 0644. The mode applies only when open creates the
  // file; O_TRUNC empties anything left by an earlier failed run.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, secret ? 0600 : 0644);
  // Once fdopen succeeds, the FILE owns the descriptor and only fclose may close it. The
  // descriptor is closed by hand only when fdopen fails.
  FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!file) {
    if (fd >= 0) close(fd);
    return false;
  }
  // The key is written without a passphrase, matching readKey, which passes no password callback.
  bool ok = key ? PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                : PEM_write_X509(file, cert) == 1;
  // fsync runs before the rename so the renamed file's contents are on disk. fflush always runs
  // and fclose runs on the next line whatever happened, so the stream is never leaked.
  ok = fflush(file) == 0 && fsync(fileno(file)) == 0 && ok;
  ok = fclose(file) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the half-written temporary is removed, and whatever was at `path` stays
  // untouched.
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Null when the file is missing or holds no PEM certificate.
static X509* readCertificate(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  X509* cert = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) fclose(file);
  return cert;
}

static EVP_PKEY* readKey(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) fclose(file);
  return key;
}

// The context names issuer and subject, which "hash"-style values need to be computed. A value
// OpenSSL cannot parse adds no extension, and no error is reported.
static void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension) X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by the issuer's key (itself when no issuer).
static X509* newCertificate(EVP_PKEY* key, const char* commonName, long days, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority, const std::string& altNames) {
  X509* cert = X509_new();
  // Version 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert, 2);
  u8 serial[16];
  FILE* random = fopen("/dev/urandom", "rb");
  bool seeded = random && fread(serial, 1, sizeof serial, random) == sizeof serial;
  if (random) fclose(random);
  if (!seeded) serial[0] = u8(time(nullptr));
  // Clearing the top bit keeps the DER integer positive, whatever the random bytes were.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  // notBefore is set an hour back, so a client whose clock lags a little still accepts a
  // certificate made just now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), days * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const u8*>("Vadovarede book service"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const u8*>(commonName), -1, -1, 0);
  // With no issuer, the certificate is self-signed: its issuer name is its own subject.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (authority) {
    // pathlen:0 lets the CA sign end certificates only, never another CA.
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, signer, NID_subject_alt_name, altNames.c_str());
  }
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  // The issuer's key signs when one is given; otherwise the certificate's own key does, as for the
  // CA.
  if (!X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256())) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// The names a server certificate for `host` carries: the host, and the
// loopback names under which tests and a reader on the same machine reach it.
static std::string altNamesFor(const std::string& host) {
  std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
  u8 address[16];
  // A wildcard or empty listen address names no host, so the machine's hostname is added instead.
  // The zeroed buffer and the size-1 limit keep a terminating zero even if the name is cut.
  bool wildcard = host == "0.0.0.0" || host == "::" || host.empty();
  if (wildcard) {
    char own[256] = {};
    if (gethostname(own, sizeof own - 1) == 0 && own[0]) names += std::string(",DNS:") + own;
  } else if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1) {
    names += ",IP:" + host;
  } else {
    names += ",DNS:" + host;
  }
  return names;
}

std::string certificateFingerprint(const std::string& path) {
  X509* cert = readCertificate(path);
  if (!cert) return {};
  u8 digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The SHA-256 is taken over the certificate's DER form. Its 32 bytes print as 95 characters: 64
  // hex digits and 31 colons. hex holds ":XX" plus the terminating zero.
  X509_digest(cert, EVP_sha256(), digest, &length);
  X509_free(cert);
  std::string out;
  char hex[4];
  for (unsigned i = 0; i < length; ++i) {
    snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
    out += hex;
  }
  return out;
}

// Only the first 512 bytes are read. A missing file reads as empty, which compares equal to an
// empty host.
static std::string readSmallFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "r");
  char buffer[512];
  u64 got = file ? fread(buffer, 1, sizeof buffer, file) : 0;
  if (file) fclose(file);
  return text.assign(buffer, got);
}

// The server certificate is made again within a month of its end.
static bool certificateCurrent(X509* cert) {
  time_t soon = time(nullptr) + 30 * 24 * 3600;
  // X509_cmp_time is positive only when notAfter is later than thirty days from now. An unreadable
  // time gives 0, which counts as not current and leads to a new certificate.
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

bool ensureOwnCertificates(const std::string& folder, const std::string& host, TlsFiles* files, std::string* error) {
  // The result is ignored: an existing folder is fine, and a failure shows up when the files
  // cannot be written.
  mkdir(folder.c_str(), 0700);
  files->caPath = folder + "/ca.pem";
  files->certPath = folder + "/server.pem";
  files->keyPath = folder + "/server-key.pem";
  const std::string caKeyPath = folder + "/ca-key.pem", hostPath = folder + "/server-host";
  // 1. The CA, made once.
  X509* ca = readCertificate(files->caPath);
  EVP_PKEY* caKey = readKey(caKeyPath);
  files->madeCa = false;
  // If either the CA certificate or its key does not read, both are made anew.
  if (!ca || !caKey) {
    X509_free(ca);
    EVP_PKEY_free(caKey);
    caKey = newKey();
    ca = caKey ? newCertificate(caKey, "Vadovarede book service CA", 3650, nullptr, nullptr, true, "") : nullptr;
    bool ok = ca && writePem(caKeyPath, true, caKey, nullptr) && writePem(files->caPath, false, nullptr, ca);
    if (!ok) {
      *error = "cannot make the certificate authority in " + folder;
      X509_free(ca);
      EVP_PKEY_free(caKey);
      return false;
    }
    files->madeCa = true;
    // A server certificate signed by the former CA would not verify under the new one. Removing it
    // forces step 2 to issue a new certificate.
    unlink(files->certPath.c_str());  // signed by a CA that is gone
  }
  // 2. The server certificate, for this host.
  X509* cert = readCertificate(files->certPath);
  EVP_PKEY* key = readKey(files->keyPath);
  // The old certificate is reused only when both files read, the recorded host equals `host`, and
  // more than thirty days remain.
  bool ok = cert && key && readSmallFile(hostPath) == host && certificateCurrent(cert);
  if (!ok) {
    EVP_PKEY_free(key);
    X509_free(cert);
    key = newKey();
    std::string common = host.empty() || host == "0.0.0.0" || host == "::" ? "localhost" : host;
    cert = key ? newCertificate(key, common.c_str(), 730, ca, caKey, false, altNamesFor(host)) : nullptr;
    ok = cert && writePem(files->keyPath, true, key, nullptr) && writePem(files->certPath, false, nullptr, cert);
    // The host is recorded only after both files are stored. A failure to write this record is not
    // reported.
    FILE* hostFile = ok ? fopen(hostPath.c_str(), "w") : nullptr;
    if (hostFile) fputs(host.c_str(), hostFile), fclose(hostFile);
    if (!ok) *error = "cannot make the server certificate in " + folder;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  // Read back from the file, so this is empty when the CA file does not read.
  files->caFingerprint = certificateFingerprint(files->caPath);
  return ok;
}
