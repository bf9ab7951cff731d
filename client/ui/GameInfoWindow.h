#pragma once
// The window with the statistics of the active game session: counters, the players' table, the map's
// composition and which players' networks reach each destination.

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tolvane {

class TAttrStringGrid;
class TTolvaneClient;

class TFormGameInfo : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kName = "GameInfoWindow";
    static constexpr int kMaxPlayers = 6;

    explicit TFormGameInfo(TTolvaneClient& client, QWidget* parent = nullptr);
    ~TFormGameInfo() override;

    // The window of the parent with the name kName, brought to the front, or a new one, shown.
    static TFormGameInfo* ShowFor(TTolvaneClient& client, QWidget* parent);

    // Refreshes everything from the client's cache.
    virtual void Update();
    void Initialize();
    void StringGridResize(TAttrStringGrid& grid);

    QLabel* MapIcon = nullptr;
    QLabel* MapName = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TAttrStringGrid* GameGrid = nullptr;
    TAttrStringGrid* PlayerGrid = nullptr;
    TAttrStringGrid* MapGrid = nullptr;
    TAttrStringGrid* DestinationsGrid = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TAttrStringGrid* AddGrid(const QString& title, int cols, int rows, int fixedRows);
    void FillGameGrid(uint32_t sessionID);
    void FillPlayerGrid(uint32_t sessionID);
    void FillMapGrid(const std::string& mapName);
    void FillDestinationsGrid(uint32_t sessionID, const std::string& mapName);
    void ColourTitle(TAttrStringGrid& grid, int col, uint32_t color);
    void Highlight(TAttrStringGrid& grid, int col, int row, bool on);

    TTolvaneClient& client_;
};

} // namespace tolvane
