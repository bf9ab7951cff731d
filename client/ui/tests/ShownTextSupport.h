#pragma once
// Whether texts from outside (a server's, another player's, a map's) are shown as they stand. A label or
// tooltip that read such a text as markup would fetch any picture the text names.

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <string>
#include <vector>

namespace tolvane::testing {

// A name that reading it as markup changes; it names no picture, so a fault shows without harm.
inline const std::string kMarkupName = "<i>Gamma</i>";

struct TLabelsShowing {
    int Count = 0;                         // labels whose text holds the name
    std::vector<std::string> ReadAsMarkup; // their object names where markup would be read
};

inline TLabelsShowing LabelsShowing(const QWidget& root, const std::string& name) {
    TLabelsShowing found;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->text().contains(QString::fromStdString(name))) continue;
        ++found.Count;
        if (label->textFormat() != Qt::PlainText)
            found.ReadAsMarkup.push_back(label->objectName().toStdString());
    }
    return found;
}

// The text a tooltip shows: tooltips read markup whenever the text looks like it.
inline std::string ShownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip.toStdString();
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

} // namespace tolvane::testing
