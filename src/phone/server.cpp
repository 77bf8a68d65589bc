// Phone mode's server. One io_context per thread, each run by its thread
// alone; the accept loop hands every new connection to the next context in
// turn, where one coroutine serves it. Connections proceed in parallel, yet
// no connection is ever touched by two threads, so nothing needs a strand or
// a lock, and threads do not wake each other for every completion. Every
// await yields an error code (streams default to as_tuple(use_awaitable)),
// so errors stay values and no exception carries control flow.
//
// Stopping is io_context::stop() on every context: no handler runs after it,
// and destroying the contexts closes every socket still open, mid-transfer or
// not. The close that the end of standard input asks for must not wait for
// any peer.
//
// Media leave through sendFileBytes on the non-blocking socket (sendfile on
// Linux, so a range costs no copy through user space; a buffer on Windows,
// see platform/send_file.h); the connection yields to the others between
// chunks.
//
// No serving thread ever waits for a device or a server: a sign-off's flush
// to a slow card, or a board or a take on a network share, takes
// milliseconds to seconds, or forever when the share hangs, and on a serving
// thread it would hold up every other connection of that thread, media
// transfers included. File work that may wait (reading the board, opening a
// take, writing and flushing a sign-off, sending bytes that are not in the
// page cache) runs on a small pool of its own. Handing work to the pool and
// back costs two thread wake-ups, more than a small range itself, so a
// request is first tried from the system's memory alone on its serving
// thread (routeReview with Access::fromMemory), and only what that cannot
// answer goes to the pool.
#include "phone/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <expected>
#include <type_traits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "phone/address.h"
#include "phone/http_date.h"
#include "phone/review.h"
#include "platform/cached_files.h"
#include "platform/open_files.h"
#include "platform/random.h"
#include "platform/send_file.h"
#include "platform/socket_options.h"
#include "platform/standard_streams.h"
#include "platform/text.h"

namespace veltrix {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using Token = net::as_tuple_t<net::use_awaitable_t<>>;
using Executor = Token::executor_with_default<net::any_io_executor>;
using Stream = beast::basic_stream<tcp, Executor>;
using Acceptor = tcp::acceptor::rebind_executor<Executor>::other;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using Parser = http::request_parser<http::buffer_body>;

constexpr auto headTimeout = std::chrono::seconds(5);
constexpr auto idleTimeout = std::chrono::seconds(60);
constexpr std::size_t sendChunk = std::size_t{4} << 20;
constexpr std::size_t drainChunk = 64 << 10;
// Two, whatever the processor count. A request costs its serving thread a
// few microseconds; the system does the sending. What more threads buy is
// fewer connections per thread, so that a thread finds no other request
// waiting when it finishes one and sleeps until the next: a sleep and a
// wake-up per request, which on a virtual machine cost more than the
// request itself (measured with 8 connections on 15 processors, 64 KiB
// ranges: with a thread per processor, one context switch and 106 us of
// processor time per request; with two, 0.02 and 56 us, at 1.4 times the
// rate; 1 MiB ranges as fast either way). Two threads still keep one
// connection's slow request from delaying every other.
constexpr unsigned servingThreads = 2;
// A body from this size on spans several packets whatever the head does.
constexpr std::uint64_t heldHeadBody = std::uint64_t{256} << 10;

// Waits for the first byte of the next request on a kept-alive connection.
net::awaitable<bool> awaitNextRequest(Stream& stream, beast::flat_buffer& buffer) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(idleTimeout);
  auto [error, n] = co_await stream.async_read_some(buffer.prepare(1024));
  buffer.commit(n);
  co_return !error;
}

// The first bodyLimit bytes of the body at most; the rest stays unread.
net::awaitable<bool> readBodyStart(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                   std::string& start) {
  start.resize(bodyLimit);
  std::size_t have = 0;
  while (!parser.is_done() && have < bodyLimit) {
    auto& body = parser.get().body();
    body.data = start.data() + have;
    body.size = bodyLimit - have;
    auto [error, n] = co_await http::async_read(stream, buffer, parser);
    if (error && error != http::error::need_buffer) co_return false;
    have = bodyLimit - body.size;
  }
  start.resize(have);
  co_return true;
}

// Reads whatever is left of the body through a fixed buffer, so that a huge
// body costs time on the wire but never memory, and the connection can carry
// the next request.
net::awaitable<bool> drainBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  if (parser.is_done()) co_return true;
  std::vector<char> scratch(drainChunk);
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = scratch.data();
    body.size = scratch.size();
    auto [error, n] = co_await http::async_read(stream, buffer, parser);
    if (error && error != http::error::need_buffer) co_return false;
  }
  co_return true;
}

// Runs `job` on the file-work pool and completes on the connection's own
// executor with what it returned. The job must not refer to anything that
// the connection's coroutine frame may drop meanwhile; the frame itself
// lives on while it waits. Nothing comes back when memory ran out on the way.
template <class Job>
auto onPool(net::thread_pool& pool, Job job) {
  using Result = std::optional<std::invoke_result_t<Job&>>;
  auto guarded = [job = std::move(job)]() mutable -> Result {
    try {
      return job();
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  };
  return net::async_initiate<const net::use_awaitable_t<>, void(Result)>(
      [&pool](auto handler, auto work) {
        auto home = net::get_associated_executor(handler);
        net::post(pool, [handler = std::move(handler), work = std::move(work), home]() mutable {
          net::post(home, [handler = std::move(handler), result = work()]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      net::use_awaitable, std::move(guarded));
}

// The socket is non-blocking (see serveConnection): sendFileBytes takes what
// the socket buffer can hold and the coroutine waits only when it is full, or
// lets the other connections of its thread go first between large chunks.
// Bytes are sent from the serving thread only when the file is one that
// could be opened from memory and the bytes are in the page cache; any
// other sending may wait for the device or the server and goes to the pool.
net::awaitable<bool> sendFile(Stream& stream, FileRange& range, net::thread_pool& fileWork) {
  auto& socket = stream.socket();
  const auto handle = static_cast<std::uintptr_t>(socket.native_handle());
  std::uint64_t offset = range.offset;
  std::uint64_t left = range.length;
  while (left > 0) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, sendChunk));
    std::expected<std::size_t, SendFault> sent;
    if (range.access == Access::fromMemory && bytesCached(range.file, offset, count)) {
      sent = sendFileBytes(handle, range.file, offset, count);
    } else {
      auto send = [handle, file = &range.file, offset, count] {
        return sendFileBytes(handle, *file, offset, count);
      };
      auto pooled = co_await onPool(fileWork, std::move(send));
      if (!pooled) co_return false;
      sent = *pooled;
    }
    if (!sent) {
      if (sent.error() != SendFault::wouldBlock) co_return false;
      auto [waited] = co_await socket.async_wait(tcp::socket::wait_write);
      if (waited) co_return false;
      continue;
    }
    // A file that shrank since its size was announced cannot fill the
    // promised length: only closing the connection tells the peer.
    if (*sent == 0) co_return false;
    offset += *sent;
    left -= *sent;
    if (left > 0) co_await net::post(socket.get_executor(), net::use_awaitable);
  }
  co_return true;
}

// The head as it goes on the wire: the status line, every field as it
// stands, and the empty line.
std::string headText(const http::response_header<>& head) {
  std::string text;
  text.reserve(512);
  text.append(head.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  text.append(std::to_string(head.result_int())).append(" ").append(head.reason()).append("\r\n");
  for (const auto& field : head)
    text.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  text.append("\r\n");
  return text;
}

bool hasNoBody(http::status status) {
  auto code = static_cast<unsigned>(status);
  return code < 200 || code == 204 || code == 304;
}

enum class AfterReply { keepOpen, close };

// A reply without a file never waits; one with a file needs `fileWork`.
net::awaitable<bool> writeReply(Stream& stream, const http::request_header<>& request, Reply& reply,
                                AfterReply after, net::thread_pool* fileWork) {
  reply.head.version(request.version());
  const bool keepAlive = after == AfterReply::keepOpen;
  if (keepAlive && request.version() < 11) reply.head.set(http::field::connection, "keep-alive");
  if (!keepAlive && request.version() >= 11) reply.head.set(http::field::connection, "close");
  reply.head.set(http::field::date, formatHttpDate(std::chrono::system_clock::now()));
  if (!hasNoBody(reply.head.result()) && reply.head.find(http::field::content_length) == reply.head.end())
    reply.head.set(http::field::content_length, std::to_string(reply.body.size()));
  bool headOnly = request.method() == http::verb::head || hasNoBody(reply.head.result());
  if (reply.file && !headOnly) {
    // The head goes out straight away where the socket takes it whole. In
    // front of a large body the system holds it back to leave with the
    // body's first bytes: one packet fewer. In front of a small one it
    // leaves at once: held back, it pushes the body's last bytes into a
    // packet of their own, which the system sends only once the first has
    // been taken (measured with 64 KiB ranges: 1.6 times the processor time
    // and two thirds of the rate; 1 MiB ranges gain a quarter by holding it).
    const std::string head = headText(reply.head);
    std::string_view rest = head;
    const bool largeBody = reply.file->length >= heldHeadBody;
    const auto taken =
        sendSome(static_cast<std::uintptr_t>(stream.socket().native_handle()), head, largeBody);
    if (!taken && taken.error() == SendFault::failed) co_return false;
    if (taken) rest.remove_prefix(*taken);
    if (!rest.empty()) {
      auto [error, n] = co_await net::async_write(stream, net::buffer(rest.data(), rest.size()));
      if (error) co_return false;
    }
    co_return co_await sendFile(stream, *reply.file, *fileWork);
  }
  if (headOnly || reply.file) {
    http::response<http::empty_body> message{std::move(reply.head)};
    auto [error, n] = co_await http::async_write(stream, message);
    co_return !error;
  }
  http::response<http::string_body> message{std::move(reply.head), std::move(reply.body)};
  auto [error, n] = co_await http::async_write(stream, message);
  co_return !error;
}

// A head that is not HTTP gets a 400 before the connection closes; a peer
// that went away or ran out of time gets nothing.
bool malformed(const ErrorCode& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

net::awaitable<void> refuse(Stream& stream) {
  Reply reply;
  plainError(reply, http::status::bad_request, "400 Bad Request");
  http::request_header<> request;
  co_await writeReply(stream, request, reply, AfterReply::close, nullptr);
}

// The answer to a request: from the serving thread where all it needs is in
// memory, else from the pool. The pool's job holds copies of all it reads.
// Nothing when memory ran out on the way: the connection is closed and the
// server goes on.
std::optional<Reply> answerFromMemory(const ReviewSite& site, const http::request_header<>& request,
                                      std::string_view body, bool& outOfMemory) {
  try {
    return routeReview(site, ReviewRequest{request, body, Access::fromMemory});
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    return std::nullopt;
  }
}

net::awaitable<std::optional<Reply>> answer(net::thread_pool& pool, std::shared_ptr<const ReviewSite> site,
                                            const http::request_header<>& request, std::string body) {
  bool outOfMemory = false;
  std::optional<Reply> reply = answerFromMemory(*site, request, body, outOfMemory);
  if (reply || outOfMemory) co_return reply;
  // Named, not built inside the co_await expression: GCC 12 destroys such a
  // temporary lambda's captures twice.
  auto route = [site = std::move(site), head = http::request_header<>(request), body = std::move(body)] {
    return *routeReview(*site, ReviewRequest{head, body, Access::mayWait});
  };
  std::optional<Reply> pooled = co_await onPool(pool, std::move(route));
  co_return pooled;
}

net::awaitable<void> serveConnection(Socket socket, std::shared_ptr<const ReviewSite> site,
                                     net::thread_pool& fileWork) {
  Stream stream(std::move(socket));
  ErrorCode nonBlocking;
  stream.socket().native_non_blocking(true, nonBlocking);
  if (nonBlocking) co_return;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(stream, buffer)) co_return;
    Parser parser;
    parser.body_limit(boost::none);  // bodies are read through fixed buffers
    stream.expires_after(headTimeout);
    auto [error, n] = co_await http::async_read_header(stream, buffer, parser);
    if (error) {
      if (malformed(error)) co_await refuse(stream);
      co_return;
    }
    // A long upload or a long media transfer is never cut off.
    stream.expires_never();
    const auto& request = parser.get();
    // Only the sign-off reads a body. Any other request is answered from
    // its head, so a peer that announces a body and never sends it holds
    // no connection: one whose body stays unread is closed after the answer.
    const bool readBody = readsBody(*site, request);
    std::string body;
    if (readBody) {
      if (request.version() >= 11 && !parser.is_done() &&
          beast::iequals(request[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, request.version()};
        auto [written, count] = co_await http::async_write(stream, proceed);
        if (written) co_return;
      }
      if (!co_await readBodyStart(stream, buffer, parser, body)) co_return;
    }
    const AfterReply after =
        request.keep_alive() && (readBody || parser.is_done()) ? AfterReply::keepOpen : AfterReply::close;
    {
      std::optional<Reply> reply = co_await answer(fileWork, site, request.base(), std::move(body));
      if (!reply || !co_await writeReply(stream, request.base(), *reply, after, &fileWork)) co_return;
    }
    if (readBody && !co_await drainBody(stream, buffer, parser)) co_return;
    if (after == AfterReply::close) {
      ErrorCode ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

// Errors that concern one incoming connection or a passing shortage, after
// which accepting goes on.
// Compared as portable conditions, so that the same list holds for the
// system's own codes on every host.
bool passing(const ErrorCode& error) {
  using boost::system::errc::errc_t;
  for (errc_t condition :
       {errc_t::connection_aborted, errc_t::too_many_files_open, errc_t::too_many_files_open_in_system,
        errc_t::no_buffer_space, errc_t::not_enough_memory, errc_t::protocol_error,
        errc_t::operation_not_permitted, errc_t::interrupted, errc_t::resource_unavailable_try_again,
        errc_t::operation_would_block, errc_t::connection_reset}) {
    if (error == boost::system::errc::make_error_condition(condition)) return true;
  }
  return false;
}

// The contexts of the serving threads. Shared with the input watcher, which
// may outlive phone() when serving fails first.
class Contexts {
 public:
  explicit Contexts(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      // The hint tells Asio that one thread runs the context, which spares
      // it waking other threads.
      contexts_.push_back(std::make_unique<net::io_context>(1));
      work_.push_back(net::make_work_guard(*contexts_.back()));
    }
  }
  std::size_t size() const { return contexts_.size(); }
  net::thread_pool& fileWork() { return fileWork_; }
  net::io_context& operator[](std::size_t i) { return *contexts_[i]; }
  net::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
  void stop() {
    for (auto& context : contexts_) context->stop();
    fileWork_.stop();
  }

 private:
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  // Declared after the contexts so that it is joined first, while the
  // contexts that its finished jobs post to still exist.
  net::thread_pool fileWork_{4};
  std::size_t next_ = 0;  // used by the accept loop only
};

net::awaitable<Status> acceptLoop(Acceptor acceptor, std::string listenText,
                                  std::shared_ptr<const ReviewSite> site, Contexts& contexts) {
  auto pause = std::chrono::milliseconds(0);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(Executor(contexts.next().get_executor()));
    if (error) {
      if (!passing(error)) co_return std::unexpected(systemError("accept", listenText, error));
      // Out of descriptors or memory: back off instead of spinning.
      pause = std::min(std::max(pause * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
      net::steady_timer timer(acceptor.get_executor(), pause);
      co_await timer.async_wait(net::as_tuple(net::use_awaitable));
      continue;
    }
    pause = std::chrono::milliseconds(0);
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    // A connection's failure ends that connection alone; requests are not
    // logged, so there is nothing to hand on.
    net::co_spawn(executor, serveConnection(std::move(socket), site, contexts.fileWork()),
                  [](std::exception_ptr) {});
  }
}

Outcome<Acceptor> openListener(net::io_context& context, const ListenAddress& address) {
  tcp::endpoint endpoint(address.ip, 0);
  Acceptor acceptor(context);
  ErrorCode error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) error = claimAddress(static_cast<std::uintptr_t>(acceptor.native_handle()));
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(systemError("listen", address.text, error));
  return acceptor;
}

Outcome<std::string> routeToken() {
  std::array<unsigned char, 24> bytes{};
  TRY(randomBytes(bytes));
  return text::hexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Outcome<std::string> reviewURL(const Acceptor& acceptor, const std::string& listenText,
                               const std::string& prefix) {
  ErrorCode error;
  tcp::endpoint local = acceptor.local_endpoint(error);
  if (error) return std::unexpected(systemError("listen", listenText, error));
  std::string host = local.address().to_string();
  if (local.address().is_v6()) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(local.port()) + prefix;
}

Error fromException(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unknown exception"};
  }
}

}  // namespace

Status phone(std::string_view folder, std::string_view address) {
  const ListenAddress listen = TRY(listenAddress(address));
  raiseOpenFileLimit();
  const std::string& listenText = listen.text;
  auto contexts = std::make_shared<Contexts>(servingThreads);
  Acceptor acceptor = TRY(openListener((*contexts)[0], listen));
  std::string token = TRY(routeToken());
  auto site = std::make_shared<const ReviewSite>(ReviewSite{std::string(folder), "/" + token + "/"});
  std::string url = TRY(reviewURL(acceptor, listenText, site->prefix));

  std::thread watcher([contexts] {
    drainStandardInput();
    contexts->stop();
  });
  writeStandardOutput(url + "\n");

  // The first failure that ends serving; guarded because any serving thread
  // may report one.
  std::mutex failureLock;
  std::optional<Error> failure;
  auto stopWith = [&](Error error) {
    std::lock_guard lock(failureLock);
    if (!failure) failure = std::move(error);
    contexts->stop();
  };
  net::co_spawn((*contexts)[0], acceptLoop(std::move(acceptor), listenText, site, *contexts),
                [&](std::exception_ptr exception, Status served) {
                  if (exception)
                    stopWith(fromException(exception));
                  else if (!served)
                    stopWith(served.error());
                });
  // Memory running out in a handler ends what that handler served (its
  // connection's coroutine is gone with the exception), not the server.
  auto serve = [&](net::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::bad_alloc&) {
        continue;
      } catch (...) {
        stopWith(fromException(std::current_exception()));
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts->size(); ++i) threads.emplace_back(serve, std::ref((*contexts)[i]));
  serve((*contexts)[0]);
  for (auto& thread : threads) thread.join();
  if (failure) {
    watcher.detach();
    return std::unexpected(*failure);
  }
  watcher.join();
  return {};
}

}  // namespace veltrix
