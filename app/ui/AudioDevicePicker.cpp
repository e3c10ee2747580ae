#include "AudioDevicePicker.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

AudioDevicePicker::AudioDevicePicker(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("选择音频设备"));
    setFixedSize(260, 240);

    auto* layout = new QVBoxLayout(this);
    auto* list = new QListWidget(this);
    // The sheet first: rows laid out before it would keep the smaller unpadded height and
    // overlap, and a click would pick the row below the one under the pointer.
    list->setStyleSheet("QListWidget::item { padding:10px; font-size:14px; }");
    list->addItems({QString::fromUtf8("\U0001F4F1 听筒"), QString::fromUtf8("\U0001F50A 扬声器"),
                    QString::fromUtf8("\U0001F3A7 有线耳机"),
                    QString::fromUtf8("\U0001F4F6 蓝牙设备")});
    list->setCurrentRow(0);
    layout->addWidget(list);

    auto* close = new QPushButton(QString::fromUtf8("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);
}

AudioDevicePicker::~AudioDevicePicker() = default;
