#include "TransportChoice.h"

#include <QComboBox>

#include "UriTransport.h"

void fillTransportChoice(QComboBox* combo) {
    for (const std::string& word : accountTransportWords()) combo->addItem(QString::fromStdString(word));
}

void showTransport(QComboBox* combo, const std::string& word) {
    const int index = combo->findText(QString::fromStdString(word), Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}
