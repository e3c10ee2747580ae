// Answers the next modal question box (QMessageBox) that opens, from a timer, and remembers
// what it asked. An optional step runs while the box is open, before the answer.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

struct QuestionAnswerer {
    QString title, text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool seen = false;

    void answerNext(QMessageBox::StandardButton answer, std::function<void()> whileOpen = {})
    {
        QTimer::singleShot(0, [this, answer, whileOpen] { poll(answer, whileOpen, 0); });
    }

private:
    void poll(QMessageBox::StandardButton answer, std::function<void()> whileOpen, int tries)
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (tries < 200)
                QTimer::singleShot(10, [=] { poll(answer, whileOpen, tries + 1); });
            return;
        }
        seen = true;
        title = box->windowTitle();
        text = box->text();
        defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                             : QMessageBox::NoButton;
        if (whileOpen)
            whileOpen();
        // Let the box's own event loop run what the step above caused before answering.
        QTimer::singleShot(50, box, [box, answer] { box->button(answer)->click(); });
    }
};
