/*
 * Polls a device on its own thread: run() alternates poll_once() with a pause until must_stop is
 * set, and a chunk leaves as text, as raw bytes or as the size of what was dropped.
 */
#include "session/read_device.h"

#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <chrono>
#include <thread>

namespace tandrel {

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

} // namespace

DeviceReadProcess::DeviceReadProcess(std::shared_ptr<tessary::Device> device, QObject *parent)
    : QThread(parent),
      device(std::move(device))
{
}

DeviceReadProcess::~DeviceReadProcess()
{
    // Set before wait(), which would otherwise block for good on a loop that never ends; a read()
    // in progress is finished first.
    must_stop.store(true);
    wait();
    tessary::observe_run_end(this);
}

void DeviceReadProcess::close()
{
    must_stop.store(true);
    // Holds the caller for about 20 ms, twice the loop's own 10 ms pause; a longer read() can
    // outlast it.
    pause(2 * DEVICE_READ_WAIT_TIME);
}

void DeviceReadProcess::run()
{
    tessary::run_guarded([this] {
        while (!must_stop.load()) {
            poll_once();
            pause(DEVICE_READ_WAIT_TIME);
        }
    });
    tessary::announce_run_end(this);
}

void DeviceReadProcess::poll_once()
{
    const QByteArray chunk = device->read();
    if (chunk.isEmpty())
        return;
    bytes_taken.fetch_add(quint64(chunk.size()));
    if (raw.load()) {
        emit raw_sig(chunk);
        return;
    }
    try {
        emit sig(tessary::decode_utf8_strict(chunk));
    } catch (const tessary::DecodeError &e) {
        tessary::diag(QStringLiteral("Error: %1").arg(QString::fromUtf8(e.what())));
        emit dropped_sig(chunk.size());
    }
}

} // namespace tandrel
