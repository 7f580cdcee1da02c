// A small HTTPS server on 127.0.0.1 for the client's tests, which misbehaves
// on demand: each connection reads one request and then plays the reply the
// test gave it (raw bytes, a cut, or silence). Its certificate is made at run
// time and written to a file the client is told to trust.
#pragma once

#include "base/base.h"

#include <arpa/inet.h>
#include <csignal>
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// What the server does after reading a request.
struct ServerReply {
  std::string bytes;     // sent as they are
  bool closeAfter = true;
  bool silent = false;   // sends nothing and holds the connection until the server stops
};

struct TlsServer {
  SSL_CTX* context = nullptr;
  int listening = -1;
  int wake[2] = {-1, -1};
  u16 port = 0;
  std::string caFile;  // the certificate, PEM
  std::thread thread;
  std::mutex lock;
  std::vector<std::string> requests;  // each whole: head and body
  std::function<ServerReply(const std::string& request)> reply;

  explicit TlsServer(const std::string& folder) {
    // A client that gives up mid-reply is a failed write here, not the end of the test.
    signal(SIGPIPE, SIG_IGN);
    makeCertificate(folder + "/ca.pem");
    listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listening, 8);
    socklen_t size = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    EXPECT_EQ(pipe(wake), 0);
    thread = std::thread([this] { serve(); });
  }

  ~TlsServer() {
    char byte = 1;
    EXPECT_EQ(write(wake[1], &byte, 1), 1);
    thread.join();
    for (int fd : {listening, wake[0], wake[1]}) close(fd);
    SSL_CTX_free(context);
  }

  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }

  // A self-signed certificate for 127.0.0.1 with its key in the context.
  void makeCertificate(const std::string& path) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    for (auto [id, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, id, value);
      X509_add_ext(certificate, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, key, EVP_sha256());
    FILE* file = fopen(path.c_str(), "w");
    PEM_write_X509(file, certificate);
    fclose(file);
    caFile = path;
    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
  }

  // Readable before the server is told to stop?
  bool waitFor(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }

  void serve() {
    while (waitFor(listening)) {
      int connection = accept(listening, nullptr, nullptr);
      if (connection < 0) continue;
      SSL* tls = SSL_new(context);
      SSL_set_fd(tls, connection);
      if (SSL_accept(tls) == 1) answer(tls, connection);
      SSL_free(tls);
      close(connection);
    }
  }

  // One request: its head, then as many body bytes as Content-Length says.
  void answer(SSL* tls, int connection) {
    std::string request;
    char buffer[4096];
    size_t headEnd = std::string::npos, wanted = 0;
    while (headEnd == std::string::npos || request.size() < headEnd + 4 + wanted) {
      if (SSL_pending(tls) == 0 && !waitFor(connection)) return;
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
      if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
        size_t length = request.find("Content-Length: ");
        if (length != std::string::npos && length < headEnd) wanted = strtoul(request.c_str() + length + 16, nullptr, 10);
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(request);
    }
    ServerReply r = reply ? reply(request) : ServerReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    if (r.silent) {
      waitFor(wake[0]);
      return;
    }
    if (!r.bytes.empty()) SSL_write(tls, r.bytes.data(), int(r.bytes.size()));
    if (r.closeAfter) SSL_shutdown(tls);
  }
};
