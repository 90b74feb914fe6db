#pragma once
// The Main Import tab: claims ZIP → review table → save into JHCIS.

#include <QComboBox>
#include <QFrame>
#include <QPointer>
#include <QPushButton>

namespace meridan {

class MainWindow;

class ImportPanel : public QFrame {
    Q_OBJECT
public:
    ImportPanel(QWidget* parent, MainWindow& owner);

    QPointer<QComboBox> combo_user;  ///< provider choice; starts disabled
    QPointer<QPushButton> btn_load;  ///< "📂 เลือกไฟล์ ZIP"; starts disabled

private:
    MainWindow& owner_;
};

}  // namespace meridan
