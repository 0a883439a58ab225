#pragma once

#include "session/transcriptformat.h"
#include "session/transcriptstore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tandrel {

class FlowThread;

// Writes what a transcript snapshot holds to a file, laid out in a view, off the owner's
// thread (64 MiB of entries take a while). The file is replaced only once it has been written
// whole. Its first lines say what was not kept: the end, once keeping had stopped, and older
// entries dropped.
class TranscriptSave final : public QObject {
    Q_OBJECT

public:
    TranscriptSave(std::unique_ptr<TranscriptStore::Snapshot> snapshot, TranscriptView view,
                   QString path, QObject *parent = nullptr);
    // Waits for the writing thread.
    ~TranscriptSave() override;

    void start();

    // Hands the text of a whole snapshot in a view to write, piece by piece, as the file gets
    // it; the plain hex view is one dump of everything received, as the pane shows it. False
    // when the snapshot could not be read or write refused.
    static bool layout(const TranscriptStore::Snapshot &snapshot, TranscriptView view,
                       const std::function<bool(const QByteArray &)> &write);

signals:
    // error is empty when the file was written; the snapshot tells what was not kept.
    void finished(const QString &error, const tandrel::TranscriptStore::Snapshot &snapshot);

private:
    std::unique_ptr<TranscriptStore::Snapshot> snapshot_;
    const TranscriptView view_;
    const QString path_;
    QString error_;
    std::unique_ptr<FlowThread> thread_;
};

} // namespace tandrel
