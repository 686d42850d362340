// A scripted SFTP server for tests: serves the real file system from its working folder (the
// user's home when sshd starts it as the `Subsystem sftp`), with quirks that OpenSSH's server
// never shows:
//   --no-realpath-name      REALPATH answers an empty name list
//   --realpath-fails        REALPATH answers a failure status
//   --no-attrs              listings and STAT answer no attributes at all
//   --listing-follows-links listings describe a link by its target's attributes
//   --max-read=N            READ answers at most N bytes
//   --delay-ms=N            waits N ms before every reply
//   --log=FILE              appends one line per request: its type and path
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "sftp/sftp_packet.hpp"

namespace {

using namespace hz::sftp;

// Answers SFTP requests one at a time: main reads a length-prefixed packet from standard input,
// decodes it and passes it to serve, which does the file system call and writes one reply to
// standard output before the next packet is read. The options in opt are set from the arguments
// before the first packet and only read afterwards. Open directories and files live in the handle
// table between requests, from OPENDIR or OPEN until CLOSE. Standard output carries the packets,
// so the request log goes to a file of its own.
struct Options {
  bool no_realpath_name = false, realpath_fails = false, no_attrs = false, follow_links = false;
  std::size_t max_read = SIZE_MAX;
  int delay_ms = 0;
  std::string log;
} opt;

// One of dir and fd is set and the other keeps its null or -1, which is how later requests tell
// the kind. path is kept for the log and to build the full path of each listed entry.
struct Open {
  DIR* dir = nullptr;
  int fd = -1;
  std::string path;
};
std::map<std::string, Open> handles;
int next_handle = 1;

// Loops because a pipe may hand over fewer bytes than asked. End of input and an error both give
// false, even after part of the bytes.
bool read_exact(void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::read(0, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The delay blocks the only loop, so replies to queued requests leave one delay apart: eight at 20
// ms take at least 160 ms.
void send(const Reply& r) {
  if (opt.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delay_ms));
  std::string out;
  encode_reply(out, r);
  std::size_t off = 0;
  while (off < out.size()) {
    const ssize_t n = ::write(1, out.data() + off, out.size() - off);
    if (n <= 0) std::exit(1);
    off += static_cast<std::size_t>(n);
  }
}

// The file is opened, appended to and closed on each call, and serve logs before it acts, so a
// request's line is written before its reply leaves.
void log(const char* what, const std::string& path) {
  if (opt.log.empty()) return;
  std::ofstream(opt.log, std::ios::app) << what << ' ' << path << '\n';
}

// Other errors, such as EEXIST or ENOTEMPTY, become the general failure, with the system's text as
// the message.
StatusReply from_errno(std::uint32_t id, int e) {
  const std::uint32_t code = e == ENOENT ? kNoSuchFile : (e == EACCES || e == EPERM) ? kPermissionDenied : kFailure;
  return StatusReply{id, code, std::strerror(e), ""};
}

Attrs attrs_of(const struct stat& st) {
  Attrs a;
  if (opt.no_attrs) return a;
  a.size = static_cast<std::uint64_t>(st.st_size);
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  // st_mode holds the file type as well as the permissions; a client needs it to tell directories
  // and links from files.
  a.permissions = st.st_mode;
  a.atime = static_cast<std::uint32_t>(st.st_atime);
  a.mtime = static_cast<std::uint32_t>(st.st_mtime);
  return a;
}

std::string new_handle(Open o) {
  std::string h = "h" + std::to_string(next_handle++);
  handles[h] = std::move(o);
  return h;
}

void serve(const Request& req) {
  if (const auto* init = std::get_if<InitReq>(&req)) {
    (void)init;
    send(VersionReply{3, {}});
    return;
  }
  if (const auto* p = std::get_if<PathReq>(&req)) {
    struct stat st{};
    switch (p->type) {
      case kRealpath: {
        log("REALPATH", p->path);
        if (opt.realpath_fails) return send(StatusReply{p->id, kFailure, "refusé pour le test", ""});
        if (opt.no_realpath_name) return send(NameReply{p->id, {}});
        char buf[PATH_MAX];
        // Resolves "." against the working folder, follows links, and fails when the path does not
        // exist.
        if (!::realpath(p->path.c_str(), buf)) return send(from_errno(p->id, errno));
        return send(NameReply{p->id, {{buf, buf, Attrs{}}}});
      }
      case kOpendir: {
        log("OPENDIR", p->path);
        DIR* d = ::opendir(p->path.c_str());
        if (!d) return send(from_errno(p->id, errno));
        return send(HandleReply{p->id, new_handle(Open{d, -1, p->path})});
      }
      case kStat:
      case kLstat: {
        log(p->type == kStat ? "STAT" : "LSTAT", p->path);
        // --listing-follows-links leaves LSTAT alone: a client that asks here still learns that a
        // path is a link.
        const int rc = p->type == kStat ? ::stat(p->path.c_str(), &st) : ::lstat(p->path.c_str(), &st);
        if (rc != 0) return send(from_errno(p->id, errno));
        return send(AttrsReply{p->id, attrs_of(st)});
      }
      case kRemove:
        log("REMOVE", p->path);
        if (::unlink(p->path.c_str()) != 0) return send(from_errno(p->id, errno));
        return send(StatusReply{p->id, kOk, "", ""});
      case kRmdir:
        log("RMDIR", p->path);
        if (::rmdir(p->path.c_str()) != 0) return send(from_errno(p->id, errno));
        return send(StatusReply{p->id, kOk, "", ""});
      default:
        return send(StatusReply{p->id, kOpUnsupported, "", ""});
    }
  }
  // Two request types arrive here: CLOSE is handled first, and whatever is left is taken as
  // READDIR.
  if (const auto* h = std::get_if<HandleReq>(&req)) {
    auto it = handles.find(h->handle);
    if (it == handles.end()) return send(StatusReply{h->id, kFailure, "handle inconnu", ""});
    Open& o = it->second;
    if (h->type == kClose) {
      log("CLOSE", o.path);
      if (o.dir) ::closedir(o.dir);
      if (o.fd >= 0) ::close(o.fd);
      // Erased last, because o refers to this map entry.
      handles.erase(it);
      return send(StatusReply{h->id, kOk, "", ""});
    }
    log("READDIR", o.path);
    if (!o.dir) return send(StatusReply{h->id, kFailure, "pas un dossier", ""});
    NameReply names{h->id, {}};
    // At most 50 entries a reply: a folder with 120, "." and ".." included, takes replies of 50,
    // 50 and 20, then the end status.
    while (names.entries.size() < 50) {
      const dirent* e = ::readdir(o.dir);
      if (!e) break;
      std::string full = o.path + "/" + e->d_name;
      struct stat st{};
      const int rc = opt.follow_links ? ::stat(full.c_str(), &st) : ::lstat(full.c_str(), &st);
      // A link whose target is gone fails stat when links are followed; the entry is then listed
      // without attributes.
      names.entries.push_back({e->d_name, e->d_name, rc == 0 ? attrs_of(st) : Attrs{}});
    }
    if (names.entries.empty()) return send(StatusReply{h->id, kEof, "", ""});
    return send(names);
  }
  if (const auto* o = std::get_if<OpenReq>(&req)) {
    log("OPEN", o->path);
    int flags = (o->pflags & kFxfWrite) ? ((o->pflags & kFxfRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (o->pflags & kFxfCreat) flags |= O_CREAT;
    if (o->pflags & kFxfTrunc) flags |= O_TRUNC;
    if (o->pflags & kFxfExcl) flags |= O_EXCL;
    const int fd = ::open(o->path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return send(from_errno(o->id, errno));
    return send(HandleReply{o->id, new_handle(Open{nullptr, fd, o->path})});
  }
  if (const auto* m = std::get_if<MkdirReq>(&req)) {
    log("MKDIR", m->path);
    if (::mkdir(m->path.c_str(), 0755) != 0) return send(from_errno(m->id, errno));
    return send(StatusReply{m->id, kOk, "", ""});
  }
  if (const auto* r = std::get_if<RenameReq>(&req)) {
    log("RENAME", r->from);
    if (::rename(r->from.c_str(), r->to.c_str()) != 0) return send(from_errno(r->id, errno));
    return send(StatusReply{r->id, kOk, "", ""});
  }
  if (const auto* r = std::get_if<ReadReq>(&req)) {
    auto it = handles.find(r->handle);
    if (it == handles.end() || it->second.fd < 0) return send(StatusReply{r->id, kFailure, "handle inconnu", ""});
    // Sized to the smaller of the request and --max-read, then cut to what pread gave. With
    // --max-read=1000 a request for 65536 gets 1000 bytes at most, and the client must ask again
    // from the offset it has reached.
    std::string data(std::min<std::size_t>(r->length, opt.max_read), '\0');
    const ssize_t n = ::pread(it->second.fd, data.data(), data.size(), static_cast<off_t>(r->offset));
    if (n < 0) return send(from_errno(r->id, errno));
    if (n == 0) return send(StatusReply{r->id, kEof, "", ""});
    data.resize(static_cast<std::size_t>(n));
    return send(DataReply{r->id, std::move(data)});
  }
  if (const auto* w = std::get_if<WriteReq>(&req)) {
    auto it = handles.find(w->handle);
    if (it == handles.end() || it->second.fd < 0) return send(StatusReply{w->id, kFailure, "handle inconnu", ""});
    const ssize_t n = ::pwrite(it->second.fd, w->data.data(), w->data.size(), static_cast<off_t>(w->offset));
    // A short write sets no errno, so it is reported as EIO.
    if (n < 0 || static_cast<std::size_t>(n) != w->data.size()) return send(from_errno(w->id, n < 0 ? errno : EIO));
    return send(StatusReply{w->id, kOk, "", ""});
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-realpath-name") opt.no_realpath_name = true;
    else if (a == "--realpath-fails") opt.realpath_fails = true;
    else if (a == "--no-attrs") opt.no_attrs = true;
    else if (a == "--listing-follows-links") opt.follow_links = true;
    else if (a.rfind("--max-read=", 0) == 0) opt.max_read = std::stoul(a.substr(11));
    else if (a.rfind("--delay-ms=", 0) == 0) opt.delay_ms = std::stoi(a.substr(11));
    else if (a.rfind("--log=", 0) == 0) opt.log = a.substr(6);
  }
  std::string body;
  for (;;) {
    unsigned char len[4];
    // End of input between packets is the normal way to stop, hence exit code 0.
    if (!read_exact(len, 4)) return 0;
    const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) | len[3];
    // Checked before the resize, so a bad length can't make it allocate up to 4 GB.
    if (n == 0 || n > kMaxPacket) return 1;
    body.resize(n);
    if (!read_exact(body.data(), n)) return 0;
    auto req = decode_request(body);
    if (!req) return 1;
    serve(*req);
  }
}
