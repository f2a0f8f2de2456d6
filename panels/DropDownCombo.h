// A drop-down list that says when its list opens and when it closes, however
// it closes: by a choice, by Escape or by a click elsewhere.
#pragma once

#include <QComboBox>

class TDropDownCombo : public QComboBox {
    Q_OBJECT
    // The panel's tag (0 unless set), declared here because the panel reads
    // it with every report: a declared property is found at once, a dynamic
    // one only after every property of every base class.
    Q_PROPERTY(int Tag MEMBER fTag)

public:
    explicit TDropDownCombo(QWidget *parent = nullptr);

    void showPopup() override;

signals:
    void droppedDown();
    void closedUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *fWatchedList = nullptr;
    int fTag = 0;
};
