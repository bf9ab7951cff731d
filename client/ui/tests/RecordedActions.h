#pragma once
// Stand-ins for the main window's actions: made on first use by name, each trigger recorded.

#include <QAction>
#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvane::testing {

class TRecordedActions {
public:
    QAction* operator()(const std::string& name) {
        QAction*& action = actions_[name];
        if (!action) {
            action = new QAction(QString::fromStdString(name), &owner_);
            action->setObjectName(QString::fromStdString(name));
            QObject::connect(action, &QAction::triggered, [this, name] {
                Triggered.push_back(name);
                if (OnTrigger) OnTrigger(name);
            });
        }
        return action;
    }
    // A lookup for the windows under test; the actions live as long as this object.
    std::function<QAction*(const std::string&)> Lookup() {
        return [this](const std::string& name) { return (*this)(name); };
    }

    std::vector<std::string> Triggered;
    // Runs inside each trigger, after it is recorded.
    std::function<void(const std::string& name)> OnTrigger;

private:
    QObject owner_;
    std::map<std::string, QAction*> actions_;
};

} // namespace tolvane::testing
