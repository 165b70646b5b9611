#include "platform/AtomicFile.h"

#include <QSaveFile>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* errorText) {
    QSaveFile f(path);
    // flush() before commit(): commit() does not report a failure of the final
    // buffer flush (a full disk) and would put a cut file in place.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.flush() ||
        !f.commit()) {
        if (errorText)
            *errorText = f.errorString();
        f.cancelWriting();
        return false;
    }
    return true;
}
