/*
 * Exercises ByteFifo, a queue of received bytes that is drained by byte count or by whole pieces,
 * HandOverFifo, which passes on sockets with or without an address, and the splitting of a
 * ReceivedPiece with its line times. The tests put known data, drain it and compare what comes out
 * with what must be left, so the order of takes within a test matters. Two tests run a producer
 * thread against a polling taker and join it before checking results. Each test builds its own
 * queue, so nothing carries over between them.
 */
#include "loopback.h"
#include "tessary/bytefifo.h"
#include "tessary/handoverfifo.h"

#include <QtTest>

#include <atomic>
#include <thread>

using tessary::ByteFifo;
using tessary::HandOverFifo;
using tessary::PeerAddress;
using tessary::ReceivedPiece;
using tessary::Socket;

class TestFifo : public QObject {
    Q_OBJECT

private slots:
    void take_returns_bytes_in_order_across_chunks_data()
    {
        QTest::addColumn<QList<QByteArray>>("puts");
        QTest::addColumn<int>("max");
        // Each entry is the result of one take(max) call, in order; a closing empty entry shows
        // that a further take on a drained queue gives no bytes.
        QTest::addColumn<QList<QByteArray>>("takes");
        QTest::newRow("empty") << QList<QByteArray>{} << 1024 << QList<QByteArray>{""};
        QTest::newRow("abc") << QList<QByteArray>{"abc"} << 1024 << QList<QByteArray>{"abc", ""};
        // A limit of zero, or of -5 in the next row, takes nothing and leaves the three bytes
        // queued.
        QTest::newRow("zero max") << QList<QByteArray>{"abc"} << 0 << QList<QByteArray>{"", ""};
        QTest::newRow("negative max") << QList<QByteArray>{"abc"} << -5 << QList<QByteArray>{""};
        QTest::newRow("split chunk")
            << QList<QByteArray>{"abcdef"} << 4 << QList<QByteArray>{"abcd", "ef", ""};
        // The first take joins "ab" with "cd" from the third put, the second joins the left-over
        // "e" with "f"; the empty put in between leaves no trace.
        QTest::newRow("across chunks")
            << QList<QByteArray>{"ab", "", "cde", "f"} << 4 << QList<QByteArray>{"abcd", "ef", ""};
        QTest::newRow("exact chunks")
            << QList<QByteArray>{"abcd", "efgh"} << 4 << QList<QByteArray>{"abcd", "efgh", ""};
    }
    void take_returns_bytes_in_order_across_chunks()
    {
        QFETCH(QList<QByteArray>, puts);
        QFETCH(int, max);
        QFETCH(QList<QByteArray>, takes);
        ByteFifo fifo;
        qint64 total = 0;
        for (const QByteArray &burst : puts) {
            fifo.put(burst);
            total += burst.size();
        }
        QCOMPARE(fifo.size(), total);
        for (const QByteArray &expected : takes) {
            QCOMPARE(fifo.take(max), expected);
            // The size must fall by exactly the bytes that came out, so with a limit of 0 or -5 it
            // stays at 3.
            total -= expected.size();
            QCOMPARE(fifo.size(), total);
        }
    }

    void large_burst_comes_out_in_1024_byte_chunks()
    {
        QByteArray burst(5000, Qt::Uninitialized);
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = static_cast<char>(i * 7);
        ByteFifo fifo;
        fifo.put(burst);
        QByteArray joined;
        // 5000 bytes make four full chunks of 1024, which is 4096, then the remaining 904, then
        // nothing.
        for (int expected : {1024, 1024, 1024, 1024, 904, 0}) {
            const QByteArray chunk = fifo.take(1024);
            QCOMPARE(chunk.size(), expected);
            joined += chunk;
        }
        QCOMPARE(joined, burst);
    }

    void concurrent_put_and_take_keep_order()
    {
        ByteFifo fifo;
        constexpr int bursts = 2000;
        std::thread producer([&] {
            for (int i = 0; i < bursts; ++i) {
                QByteArray burst;
                // Burst i holds i % 37 + 1 bytes, so lengths run from 1 to 37 and no burst is
                // empty. The mask keeps the values within 0 to 127, which fit a char whether it is
                // signed or not.
                for (int j = 0; j <= i % 37; ++j)
                    burst.append(static_cast<char>((i + j) & 0x7f));
                fifo.put(burst);
            }
        });
        // The expected bytes are rebuilt here with the producer's formula, so the two threads
        // share nothing that changes except the queue.
        QByteArray expected;
        for (int i = 0; i < bursts; ++i)
            for (int j = 0; j <= i % 37; ++j)
                expected.append(static_cast<char>((i + j) & 0x7f));
        QByteArray got;
        const bool done = loopback::wait_until([&] {
            // One take may span several bursts, or give nothing while the producer is behind; the
            // loop goes by the total length, not by the number of takes.
            got += fifo.take(100);
            return got.size() >= expected.size();
        });
        // The join comes before the checks because a failing QVERIFY returns at once, and
        // destroying a std::thread that is still joinable ends the program.
        producer.join();
        QVERIFY(done);
        QCOMPARE(got, expected);
    }

    // take() takes bytes across pieces, take_pieces() whole pieces: the rest of a partly
    // taken piece comes first, marked as continuing; at least one piece when any waits, and
    // none past the limit after the first. Times and senders stay with their bytes.
    void take_pieces_and_take_interplay_data()
    {
        QTest::addColumn<int>("taken_first"); // bytes taken with take() before take_pieces
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<QList<QByteArray>>("pieces");
        // "abc" and "de" make 5 bytes; "fghi" would bring the total to 9, past the limit of 7, so
        // it stays queued whole.
        QTest::newRow("whole pieces within the limit")
            << 0 << qint64(7) << QList<QByteArray>{"abc", "de"};
        QTest::newRow("the first piece even past the limit")
            << 0 << qint64(2) << QList<QByteArray>{"abc"};
        // After "ab" is taken, the rest "c" and "de" make 3 bytes, and "fghi" would make 7, past
        // the limit of 5.
        QTest::newRow("rest of a partly taken piece first")
            << 2 << qint64(5) << QList<QByteArray>{"c", "de"};
        QTest::newRow("rest only, when the next would pass the limit")
            << 1 << qint64(3) << QList<QByteArray>{"bc"};
        QTest::newRow("everything") << 0 << qint64(100) << QList<QByteArray>{"abc", "de", "fghi"};
        // The byte take uses up "abc" and the "d" of the second piece, so "e" comes out as a piece
        // with the second piece's time and sender.
        QTest::newRow("across pieces by bytes, then the rest")
            << 4 << qint64(100) << QList<QByteArray>{"e", "fghi"};
    }
    void take_pieces_and_take_interplay()
    {
        QFETCH(int, taken_first);
        QFETCH(qint64, max_bytes);
        QFETCH(QList<QByteArray>, pieces);
        ByteFifo fifo;
        const PeerAddress first{"127.0.0.1", 1001};
        const PeerAddress second{"127.0.0.2", 1002};
        // The times are 100, 200 and 300 in queue order, so the checks below can work out the
        // expected time from the index of the source piece.
        fifo.put({{"abc", 100, first, false, {}, 0}, {"de", 200, second, false, {}, 0}});
        // This piece has no sender and is already marked as continuing when it is put; the mark
        // must survive even when the piece is taken whole.
        fifo.put(std::vector<ReceivedPiece>{{"fghi", 300, std::nullopt, true, {}, 0}});
        const QByteArray all("abcdefghi");
        const std::optional<PeerAddress> senders[] = {first, second, std::nullopt};
        QCOMPARE(fifo.take(taken_first), all.left(taken_first));

        const std::vector<ReceivedPiece> got = fifo.take_pieces(max_bytes);
        QCOMPARE(int(got.size()), pieces.size());
        // Offset in "abcdefghi" of the first byte of the next piece expected.
        qint64 at = taken_first;
        for (size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].bytes, pieces[int(i)]);
            // Which piece it came from, by where its bytes start.
            const qint64 end = at + got[i].bytes.size();
            // The pieces put end at offsets 3, 5 and 9. With 4 bytes taken first, "e" ends at 5,
            // so it belongs to source 1 with time 200.
            const int source = end <= 3 ? 0 : end <= 5 ? 1 : 2;
            QCOMPARE(got[i].time_ms, qint64(100 * (source + 1)));
            QVERIFY(got[i].from == senders[source]);
            // Only the first piece can be a remainder, and only if the byte take stopped inside a
            // piece; offsets 3 and 5 are boundaries, where the next piece is still whole.
            const bool partly_taken = i == 0 && taken_first > 0 && at != 3 && at != 5;
            QCOMPARE(got[i].continues, partly_taken || source == 2);
            at = end;
        }
        QCOMPARE(fifo.size(), qint64(all.size()) - at);
        // What take_pieces left behind must still come out by bytes, starting exactly where the
        // last piece ended.
        QCOMPARE(fifo.take(100), all.mid(int(at)));
        QVERIFY(fifo.take_pieces(100).empty());
    }

    // The listeners fire once per put that added bytes and once per take that removed some,
    // on the calling thread, outside the lock (they may look at the FIFO).
    void listeners_fire_once_per_put_and_take()
    {
        ByteFifo fifo;
        int puts = 0;
        QList<qint64> sizes_after_takes;
        fifo.set_data_listener([&] {
            ++puts;
            // The new bytes must already be in the queue when the listener runs.
            QVERIFY(fifo.size() > 0);
        });
        // The listener receives the number of bytes still queued after the take.
        fifo.set_take_listener([&](qint64 size) { sizes_after_takes << size; });
        fifo.put({{"ab", 1, std::nullopt, false, {}, 0}, {"cd", 2, std::nullopt, false, {}, 0}});
        QCOMPARE(puts, 1);
        fifo.put(QByteArray());
        fifo.put(std::vector<ReceivedPiece>{{QByteArray(), 3, std::nullopt, false, {}, 0}});
        QCOMPARE(puts, 1); // nothing added: an empty piece of a stream is no message
        fifo.put(QByteArray("e"));
        QCOMPARE(puts, 2);
        QCOMPARE(fifo.take(3), QByteArray("abc"));
        // The limit of 1 lets "d" out and holds "e" back, since a second piece would pass it.
        QCOMPARE(fifo.take_pieces(1).size(), size_t(1));
        QCOMPARE(fifo.take(10), QByteArray("e"));
        QCOMPARE(fifo.take(10), QByteArray());
        QVERIFY(fifo.take_pieces(10).empty());
        // Five bytes went in: taking "abc" leaves 2, although it spans two pieces, "d" leaves 1
        // and "e" leaves 0. The two calls on the empty queue add no entry.
        QCOMPARE(sizes_after_takes, (QList<qint64>{2, 1, 0}));
    }

    // An empty datagram is a message: it is kept, announced and taken like any piece, and
    // tells the queue apart from an empty one although it holds no byte.
    void empty_datagram_is_kept()
    {
        ByteFifo fifo;
        int puts = 0;
        fifo.set_data_listener([&] { ++puts; });
        const PeerAddress sender{"127.0.0.1", 1001};
        QVERIFY(fifo.empty());
        // With nothing queued there is no oldest time, which differs from a time of zero.
        QVERIFY(!fifo.oldest_time_ms());
        // Unlike the empty piece in the listener test, this one names a sender; its dropped count
        // of 3 must come out with it.
        fifo.put(std::vector<ReceivedPiece>{{QByteArray(), 7, sender, false, {}, 3}});
        QCOMPARE(puts, 1);
        QVERIFY(!fifo.empty());
        QCOMPARE(fifo.size(), qint64(0));
        QCOMPARE(fifo.oldest_time_ms(), std::optional<qint64>(7));
        const std::vector<ReceivedPiece> got = fifo.take_pieces(100);
        QCOMPARE(int(got.size()), 1);
        QVERIFY(got.front().bytes.isEmpty());
        QVERIFY(got.front().from == sender);
        QCOMPARE(got.front().dropped_before, qint64(3));
        QVERIFY(fifo.empty());
    }

    // A piece cut at any byte: each part keeps the times of the lines that start in it, and
    // the rest's own time is that of the line its first byte belongs to. "a\nbb\ncc\n" with
    // lines at 2 (time 20) and 5 (time 50); its first byte at 10.
    void split_piece_keeps_each_line_time_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<qint64>("rest_time");
        QTest::addColumn<QList<int>>("kept_starts");
        QTest::addColumn<QList<int>>("rest_starts");
        // The cut at 1 leaves the rest starting inside the first line, so it keeps time 10, and
        // the starts 2 and 5 move to 1 and 4.
        QTest::newRow("inside the first line")
            << 1 << qint64(10) << QList<int>{} << QList<int>{1, 4};
        // The line start at 2 becomes the rest's first byte: its time 20 turns into the rest's own
        // time, and only the start at 5 stays listed, as 5 - 2 = 3.
        QTest::newRow("at a line start") << 2 << qint64(20) << QList<int>{} << QList<int>{3};
        QTest::newRow("inside the second line")
            << 3 << qint64(20) << QList<int>{2} << QList<int>{2};
        QTest::newRow("at the last line start") << 5 << qint64(50) << QList<int>{2} << QList<int>{};
        QTest::newRow("inside the last line")
            << 7 << qint64(50) << QList<int>{2, 5} << QList<int>{};
    }
    void split_piece_keeps_each_line_time()
    {
        QFETCH(int, at);
        QFETCH(qint64, rest_time);
        QFETCH(QList<int>, kept_starts);
        QFETCH(QList<int>, rest_starts);
        ReceivedPiece piece{"a\nbb\ncc\n", 10, std::nullopt, false, {{2, 20}, {5, 50}}, 0};
        // split_piece shortens its argument to the first part and returns the remainder, so the
        // uncut piece must be copied beforehand.
        const ReceivedPiece whole = piece;
        const ReceivedPiece rest = tessary::split_piece(piece, at);
        QCOMPARE(piece.bytes + rest.bytes, whole.bytes);
        QCOMPARE(piece.bytes.size(), at);
        QCOMPARE(piece.time_ms, qint64(10));
        QCOMPARE(rest.time_ms, rest_time);
        QVERIFY(rest.continues);
        // Offsets count from the first byte of their own part, not of the piece before the cut.
        const auto offsets = [](const ReceivedPiece &p) {
            QList<int> list;
            for (const tessary::LineStart &start : p.line_starts)
                list << start.offset;
            return list;
        };
        QCOMPARE(offsets(piece), kept_starts);
        QCOMPARE(offsets(rest), rest_starts);
        // Every byte keeps the time of its line.
        for (int k = 0; k < whole.bytes.size(); ++k) {
            // Example with a cut at 3: byte 6 is byte 3 of the rest, past its line start at 2, so
            // both lookups give 50.
            const qint64 time =
                k < at ? tessary::line_time_at(piece, k) : tessary::line_time_at(rest, k - at);
            QCOMPARE(time, tessary::line_time_at(whole, k));
        }
    }

    // The rest of a piece partly taken by bytes comes as a piece of its own with its lines'
    // times.
    void partly_taken_piece_keeps_its_line_times()
    {
        ByteFifo fifo;
        fifo.put(std::vector<ReceivedPiece>{
            {"one\ntwo\nthree\n", 100, std::nullopt, false, {{4, 200}, {8, 300}}, 0}});
        QCOMPARE(fifo.take(6), QByteArray("one\ntw"));
        // The queue still reports the time of the piece as it was put, even though its first line
        // is gone; the remainder handed out below carries 200, the time of the line it starts in.
        QCOMPARE(fifo.oldest_time_ms(), std::optional<qint64>(100));
        const std::vector<ReceivedPiece> got = fifo.take_pieces(100);
        QCOMPARE(int(got.size()), 1);
        QCOMPARE(got.front().bytes, QByteArray("o\nthree\n"));
        QCOMPARE(got.front().time_ms, qint64(200));
        QCOMPARE(got.front().line_starts.size(), 1);
        // The third line began at 8 and six bytes were taken, so it now begins at 2.
        QCOMPARE(got.front().line_starts.front().offset, 2);
        QCOMPARE(got.front().line_starts.front().time_ms, qint64(300));
    }

    void handover_socket_then_address_taken_together()
    {
        HandOverFifo fifo;
        QVERIFY(!fifo.take());
        auto udp = Socket::create(Socket::Type::Udp);
        const PeerAddress peer{"127.0.0.1", 4242};
        fifo.put(udp, peer);
        // The size counts the socket and its address as two items, while one take removes both.
        QCOMPARE(fifo.size(), 2);
        const auto items = fifo.items();
        QCOMPARE(std::get<tessary::SocketPtr>(items.at(0)), udp);
        QCOMPARE(std::get<PeerAddress>(items.at(1)), peer);
        const auto taken = fifo.take();
        QVERIFY(taken);
        QCOMPARE(taken->socket, udp);
        QVERIFY(taken->address);
        QCOMPARE(*taken->address, peer);
        QCOMPARE(fifo.size(), 0);
    }

    void handover_sockets_one_at_a_time()
    {
        HandOverFifo fifo;
        auto first = Socket::create(Socket::Type::Tcp);
        auto second = Socket::create(Socket::Type::Tcp);
        fifo.put(first);
        fifo.put(second);
        auto taken = fifo.take();
        QCOMPARE(taken->socket, first);
        // A socket put without an address must come out without one, and the next socket must stay
        // queued rather than be taken along.
        QVERIFY(!taken->address);
        QCOMPARE(fifo.size(), 1);
        taken = fifo.take();
        QCOMPARE(taken->socket, second);
        QVERIFY(!fifo.take());
    }

    void handover_never_splits_socket_from_address()
    {
        // A taker polling while pairs are put must always get each socket with its address.
        HandOverFifo fifo;
        constexpr int pairs = 500;
        auto sock = Socket::create(Socket::Type::Udp);
        std::thread producer([&] {
            for (int i = 0; i < pairs; ++i)
                fifo.put(sock, PeerAddress{"127.0.0.1", i + 1});
        });
        int taken = 0;
        bool split = false;
        loopback::wait_until([&] {
            while (auto item = fifo.take()) {
                // The producer numbers its ports from 1, so the item taken after n others must
                // carry port n + 1; this catches lost and reordered pairs too. Once set, the flag
                // stays set.
                split =
                    split || !item->socket || !item->address || item->address->port != taken + 1;
                ++taken;
            }
            return taken == pairs;
        });
        producer.join();
        QCOMPARE(taken, pairs);
        QVERIFY(!split);
    }

    void close_all_closes_queued_sockets()
    {
        HandOverFifo fifo;
        auto [client, server] = loopback::tcp_pair();
        fifo.put(server);
        fifo.close_all();
        QCOMPARE(fifo.size(), 0);
        // The test still holds a reference to this socket, so it is closed by close_all itself and
        // not by the release of the last reference.
        QVERIFY(server->is_closed());
        // Limits the wait below, so a connection that was left open cannot block the test for
        // ever.
        client->set_timeout(2.0);
        QCOMPARE(client->recv(16), QByteArray()); // the peer saw the connection end
    }
};

// This main creates no application object; the tests rely on plain threads and polling, not on a
// Qt event loop.
QTEST_APPLESS_MAIN(TestFifo)
#include "tst_fifo.moc"
