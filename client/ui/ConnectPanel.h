#pragma once
// The side panel shown while the client is not connected: local play, or a server by name and port.

#include "client/ui/SidePanel.h"

#include <memory>
#include <optional>
#include <string>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tolvane {

class TAppSettings;
class TTolvaneClient;

// The port a text names: a decimal number from 1 to 65535; nothing for any other text.
std::optional<uint16_t> ParseServerPort(const std::string& text);

class TPanelConnectToServer : public TSidePanel {
    Q_OBJECT
public:
    // connectAction is what the connect button runs (the main window's connect action); it may be null.
    TPanelConnectToServer(TTolvaneClient& client, QAction* connectAction, QWidget* parent = nullptr);
    ~TPanelConnectToServer() override;

    // Disables the panel and hands the chosen host and port to the client. False, with the panel and
    // the client unchanged, when the remote port is not a port number.
    bool BeginConnect();
    // Makes the panel usable again after a failed attempt.
    void CancelConnect();
    void UpdateView() override;

    QRadioButton* RadioButtonLocal = nullptr;
    QLabel* LabelHelpConnectLocal = nullptr;
    QFrame* Bevel1 = nullptr;
    QRadioButton* RadioButtonRemote = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBoxServer = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBoxPort = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RadioButtonLocalChange();
    void RadioButtonRemoteChange();
    void ComboBoxChange();
    bool BothTextsFilled() const;

    TTolvaneClient& client_;
    std::unique_ptr<TAppSettings> FSettings;
};

} // namespace tolvane
