#include "import/import_panel.h"

#include <QVBoxLayout>

#include "shell/main_window.h"

namespace meridan {

ImportPanel::ImportPanel(QWidget* parent, MainWindow& owner) : QFrame(parent), owner_(owner) {
    setObjectName(QStringLiteral("ImportPanel"));
    auto* layout = new QVBoxLayout(this);
    combo_user = new QComboBox(this);
    combo_user->setEnabled(false);
    btn_load = new QPushButton(QStringLiteral("📂 เลือกไฟล์ ZIP"), this);
    btn_load->setEnabled(false);
    layout->addWidget(btn_load);
    layout->addWidget(combo_user);
    layout->addStretch();
}

void ImportPanel::set_loading(bool, const QString&) {}
void ImportPanel::on_error(const QString&) {}
void ImportPanel::update_summary() {}

}  // namespace meridan
