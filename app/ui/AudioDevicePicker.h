#pragma once

#include <QDialog>

// Small modal list of audio routes offered from the call page. The choice is not applied.
class AudioDevicePicker : public QDialog {
    Q_OBJECT
public:
    explicit AudioDevicePicker(QWidget* parent = nullptr);
    ~AudioDevicePicker() override;
};
