#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

namespace Quillbox {

// Runs `callback` with the future's result on the main thread's event loop once the work
// is done, unless `context` is gone by then. Unlike QFuture::then(context, …), which needs
// the context alive at the moment the work finishes on its worker thread, this holds
// nothing of the context but a guard: an owner that waited for its work and is being
// destroyed does not race the finishing thread.
template <typename T, typename Callback>
void whenFinished(QFuture<T> future, QObject* context, Callback callback)
{
    future.then(QtFuture::Launch::Sync, [guard = QPointer<QObject>(context), callback = std::move(callback)](T value) mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), callback = std::move(callback), value = std::move(value)]() mutable {
                if (guard)
                    callback(std::move(value));
            },
            Qt::QueuedConnection);
    });
}

} // namespace Quillbox
