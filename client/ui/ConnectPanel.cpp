// The connect panel.

#include "client/ui/ConnectPanel.h"

#include "base/Numbers.h"
#include "client/net/TolvaneClient.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tolvane {

// Gives nullopt for a number outside 1 to 65535 as well as for text that ParseInt32 does not
// accept, so a caller has one failure to handle.
std::optional<uint16_t> ParseServerPort(const std::string& text) {
    const std::optional<int32_t> port = ParseInt32(text);
    // The range must be checked before the cast, which would turn 65537 into 1. Zero is refused
    // too, because port 0 marks a local connection in this panel.
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return static_cast<uint16_t>(*port);
}

TPanelConnectToServer::TPanelConnectToServer(TTolvaneClient& client, QAction* connectAction, QWidget* parent)
    : TSidePanel(parent), client_(client) {
    setObjectName("PanelConnectToServer");
    setWindowTitle("Connect to Game Server");

    RadioButtonLocal = new QRadioButton("Connect locally", this);
    RadioButtonLocal->setObjectName("RadioButtonLocal");
    LabelHelpConnectLocal =
        new QLabel("To use a local connection, please go to \"Tools \xE2\x9E\x9C Options\" "
                   "and set up a data directory first.",
                   this);
    LabelHelpConnectLocal->setObjectName("LabelHelpConnectLocal");
    LabelHelpConnectLocal->setWordWrap(true);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setLineWidth(2);
    RadioButtonRemote = new QRadioButton("Connect to server", this);
    RadioButtonRemote->setObjectName("RadioButtonRemote");
    Label1 = new QLabel("Server name or address", this);
    Label1->setObjectName("Label1");
    ComboBoxServer = new QComboBox(this);
    ComboBoxServer->setObjectName("ComboBoxServer");
    ComboBoxServer->setEditable(true);
    ComboBoxServer->setEnabled(false);
    Label2 = new QLabel("Port", this);
    Label2->setObjectName("Label2");
    ComboBoxPort = new QComboBox(this);
    ComboBoxPort->setObjectName("ComboBoxPort");
    ComboBoxPort->setEditable(true);
    ComboBoxPort->setEnabled(false);
    // The label is copied from the action once; a later change of the action's text does not reach
    // the button.
    Button1 = new QPushButton(connectAction ? connectAction->text() : QString("Connect"), this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    // A click just triggers the action and does not call BeginConnect itself. Without an action
    // the button does nothing.
    if (connectAction) connect(Button1, &QPushButton::clicked, connectAction, &QAction::trigger);

    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{RadioButtonLocal, LabelHelpConnectLocal, Bevel1, RadioButtonRemote,
                                         Label1, ComboBoxServer, Label2, ComboBoxPort})
        layout->addWidget(widget);
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    layout->addLayout(bottom);

    // The lists carry the index of the known server each entry came from; a text is listed once.
    ComboBoxServer->clear();
    ComboBoxServer->setEditText(QString());
    ComboBoxPort->clear();
    ComboBoxPort->setEditText(QString());
    for (int32_t i = 0; i < client_.GetKnownServerCount(); ++i) {
        const QString host = QString::fromStdString(client_.GetKnownServerHost(i));
        const QString port = QString::number(client_.GetKnownServerPort(i));
        // Servers sharing a host but using ports 1000 and 2000 give one host entry and two port
        // entries, so rows of the two lists need not match. The index stored is that of the first
        // server with the text.
        if (ComboBoxServer->findText(host, Qt::MatchExactly) < 0) ComboBoxServer->addItem(host, i);
        if (ComboBoxPort->findText(port, Qt::MatchExactly) < 0) ComboBoxPort->addItem(port, i);
    }
    // Port 0 is what BeginConnect stores for a local connection, so the last choice is restored
    // from it.
    if (client_.GetPort() == 0) {
        RadioButtonLocal->setChecked(true);
        // Adding the first item to an empty combo box selects it and fills in its text, so both
        // texts are cleared again here.
        ComboBoxServer->setEditText(QString());
        ComboBoxPort->setEditText(QString());
    } else {
        RadioButtonRemote->setChecked(true);
        ComboBoxServer->setEnabled(true);
        ComboBoxPort->setEnabled(true);
        ComboBoxServer->setEditText(QString::fromStdString(client_.GetHost()));
        ComboBoxPort->setEditText(QString::number(client_.GetPort()));
    }
    // The handlers are not connected yet, so the button's first state has to be set by hand.
    Button1->setEnabled(RadioButtonLocal->isChecked() || BothTextsFilled());

    // Switching between the two radio buttons makes both send toggled; acting on the one turned on
    // runs a single handler per switch.
    connect(RadioButtonLocal, &QRadioButton::toggled, this, [this](bool on) {
        if (on) RadioButtonLocalChange();
    });
    connect(RadioButtonRemote, &QRadioButton::toggled, this, [this](bool on) {
        if (on) RadioButtonRemoteChange();
    });
    // Sent for typed text and for an entry picked from the list, so the button follows both.
    connect(ComboBoxServer, &QComboBox::editTextChanged, this, [this] { ComboBoxChange(); });
    connect(ComboBoxPort, &QComboBox::editTextChanged, this, [this] { ComboBoxChange(); });

    FSettings = std::make_unique<TAppSettings>();
}

TPanelConnectToServer::~TPanelConnectToServer() = default;

// Looks just for empty texts; whether the port is a number in range is decided in BeginConnect.
bool TPanelConnectToServer::BothTextsFilled() const {
    return !ComboBoxServer->currentText().isEmpty() && !ComboBoxPort->currentText().isEmpty();
}

// A local connection needs neither text, so the button opens whatever they hold. The texts are
// kept and are there again on switching back.
void TPanelConnectToServer::RadioButtonLocalChange() {
    ComboBoxServer->setEnabled(false);
    ComboBoxPort->setEnabled(false);
    Button1->setEnabled(true);
}

void TPanelConnectToServer::RadioButtonRemoteChange() {
    ComboBoxServer->setEnabled(true);
    ComboBoxPort->setEnabled(true);
    Button1->setEnabled(BothTextsFilled());
}

void TPanelConnectToServer::ComboBoxChange() {
    Button1->setEnabled(BothTextsFilled());
}

void TPanelConnectToServer::showEvent(QShowEvent* event) {
    TSidePanel::showEvent(event);
    Button1->setFocus();
}

// Passes the choice to the client and locks the panel; CancelConnect unlocks it. On false the
// panel and the client's host and port are unchanged, because the port is checked before anything
// is set.
bool TPanelConnectToServer::BeginConnect() {
    if (RadioButtonLocal->isChecked()) {
        setEnabled(false);
        // For a local connection the host field carries the processor's path, and port 0 tells the
        // two kinds apart.
        client_.SetHost(client_.LocalProcessorPath());
        client_.SetPort(0);
        return true;
    }
    // A port outside the 16 bits would otherwise wrap round to another server's port.
    const std::optional<uint16_t> port = ParseServerPort(ComboBoxPort->currentText().trimmed().toStdString());
    if (!port) return false;
    setEnabled(false);
    client_.SetHost(ComboBoxServer->currentText().toStdString());
    client_.SetPort(*port);
    return true;
}

void TPanelConnectToServer::CancelConnect() {
    // Fields that were disabled on their own, such as the server fields in local mode, stay
    // disabled when the panel is enabled again. The host and port already given to the client are
    // not taken back.
    setEnabled(true);
}

void TPanelConnectToServer::UpdateView() {
    // The setting is asked for on each call, and an empty or absent folder rules out the local
    // choice.
    const std::string folder = FSettings->ReadStringDefault("DataDirectory", "");
    // Disabling a radio button does not uncheck it, so a local choice has to be moved to the
    // server below. That switch sends toggled, and RadioButtonRemoteChange then opens the fields
    // and sets the button.
    RadioButtonLocal->setEnabled(!folder.empty());
    LabelHelpConnectLocal->setVisible(folder.empty());
    // Without a local game the server is the way in: its fields open, rather than every field grey and
    // nothing saying why.
    if (RadioButtonLocal->isChecked() && !RadioButtonLocal->isEnabled()) RadioButtonRemote->setChecked(true);
}

} // namespace tolvane
