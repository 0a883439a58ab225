#pragma once

#include "session/session.h"

#include <QByteArrayList>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace tandrel::cli {

class StdinReader;

// Standard input to the device, through a session's public face only: what StdinReader reads
// goes out as soon as the device is there to take it. On a stream, whatever waits goes out
// together in one send (at most MAX_SEND_BYTES), one send at a time; on datagrams each line
// (or each read, raw) is a datagram of its own, several on their way at once. So the cost is
// per read, not per line, and memory stays bounded by the reader's few chunks and one send.
//
// Lines get the session's line ending (and their escapes read, when asked); raw bytes go out
// exactly as read.
class InputSender final : public QObject {
    Q_OBJECT

public:
    struct Form {
        bool raw = false;       // bytes as read: no lines, no line ending, no escapes
        bool escapes = false;   // lines: \r \n \t \0 \\ \xNN read as those bytes
        bool datagrams = false; // one datagram a line (or a read), never several in one
        // A send that did not go out is told (not_sent) and input goes on: the device may come
        // back (a reconnect). Otherwise nothing more is sent after it.
        bool goes_on_after_a_failure = false;
    };
    // A stream's send gathers what waits up to this many bytes.
    static constexpr qint64 MAX_SEND_BYTES = 1024 * 1024;
    // Datagrams handed to the session and not yet reported; below its queue's bound, so that
    // automatic answers still find room.
    static constexpr int MAX_DATAGRAMS_ON_THEIR_WAY = 64;
    // The largest datagram: a raw read on a datagram connection takes at most this much.
    static constexpr int MAX_DATAGRAM_BYTES = 65507;

    InputSender(Session &session, Form form, QObject *parent = nullptr);
    ~InputSender() override;

    InputSender(const InputSender &) = delete;
    InputSender &operator=(const InputSender &) = delete;

    // Starts reading standard input.
    void start();
    // Reads and sends nothing more.
    void stop();
    // Whether the device is there to send to; input waits while it is not.
    void set_open(bool open);

    // The input has ended.
    bool ended() const { return ended_; }
    // Nothing read waits or is on its way to the device.
    bool idle() const { return chunks_.empty() && on_their_way_.empty(); }
    // Bytes read and not yet handed to the session.
    qint64 waiting_bytes() const;
    // Input is at hand: read and not yet handed on, or waiting to be read (a file, a pipe
    // with data in it), as opposed to a terminal or a pipe that has nothing for now.
    bool at_hand() const;
    // A send of input is on its way.
    bool sending() const { return !on_their_way_.empty(); }

    // How much of the input went, in bytes as sent (lines with their line endings).
    struct Count {
        qint64 sent = 0;    // taken by the device
        qint64 given = 0;   // read so far (or the whole of a file read raw)
        bool whole = false; // given is all of the input
    };
    Count count() const;

signals:
    // A line that was not sent because its escapes are malformed (or it is not UTF-8).
    void line_skipped(const QString &why);
    // A send that did not go out whole: the run cannot go on as if it had (unless the form
    // says it goes on).
    void not_sent(const tandrel::SendReport &report);
    // Standard input could not be read (the platform's words): nothing more is read.
    void input_failed(const QString &why);
    // Input for a server's client that left before it went: dropped, and the input goes on
    // to the next client.
    void dropped(const tandrel::SendReport &report);
    // Input came or ended, or a send finished: what is at hand may have changed.
    void progressed();

private:
    struct OnItsWay {
        quint64 id;
        int chunks;  // chunks of the reader done once this send has finished
        qint64 size; // bytes, line endings included
    };

    void on_chunk(const QByteArrayList &pieces);
    void on_send_finished(const SendReport &report);
    void pump();
    void send_gathered();
    void send_one_datagram();
    std::optional<QByteArray> prepared(const QByteArray &piece);
    LineEnding ending() const { return form_.raw ? LineEnding::None : LineEnding::AsConnected; }
    // What the line ending adds to each piece.
    qint64 ending_size() const;

    Session &session_;
    const Form form_;
    std::unique_ptr<StdinReader> reader_;
    std::deque<QByteArrayList> chunks_; // read, not yet handed to the session
    int taken_from_front_ = 0;          // datagrams: pieces of the front chunk already sent
    std::deque<OnItsWay> on_their_way_;
    bool open_ = false;
    bool stopped_ = false;
    bool ended_ = false;
    qint64 sent_bytes_ = 0;     // of the sends reported
    qint64 reported_bytes_ = 0; // their sizes
    // Standard input read raw from a regular file: its size from where reading began.
    std::optional<qint64> file_size_;
};

} // namespace tandrel::cli
