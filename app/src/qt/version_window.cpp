#include "version_window.h"

#include "app/qt/qt_text.h"
#include "platform/module.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QVBoxLayout>

using orvix::qt::Q;

namespace {

// The application icon (resource 128) at `size` pixels; a null pixmap when there is none.
QPixmap application_icon(int size) {
    const auto svg = platform::load_resource("ICON", 128);
    if (!svg)
        return {};
    QSvgRenderer renderer(QByteArray(svg->data(), static_cast<qsizetype>(svg->size())));
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

VersionWindow::VersionWindow(CVersionDlg& dlg, QWidget* parent) : QDialog(parent), m_dlg(dlg) {
    setModal(true);
    auto* icon = new QLabel(this);
    const QPixmap pixmap = application_icon(32);
    icon->setPixmap(pixmap);
    if (!pixmap.isNull())
        setWindowIcon(QIcon(pixmap));
    m_pProduct = new QLabel(this);
    m_pNotice = new QLabel(this);
    m_pProduct->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Grid lines and whole-row selection, as the list is read row by row.
    m_pList = new QTableWidget(0, 0, this);
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->setVisible(false);
    // one line a row; a text longer than its column ends in "...", as in a report list
    m_pList->setWordWrap(false);
    m_pList->setTextElideMode(Qt::ElideRight);
    m_pList->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_pList->horizontalHeader()->setHighlightSections(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_pProduct);
    texts->addWidget(m_pNotice);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_pList, 1);
    layout->addWidget(buttons);

    m_dlg.OnInitDialog(*this);
}

void VersionWindow::SetWindowText(const platform::Text& title) {
    setWindowTitle(Q(title));
}

void VersionWindow::SetDlgItemText(int nId, const platform::Text& text) {
    if (nId == CVersionDlg::IDC_PRODUCT)
        m_pProduct->setText(Q(text));
    else if (nId == CVersionDlg::IDC_NOTICE)
        m_pNotice->setText(Q(text));
}

void VersionWindow::InsertColumn(int nCol, const platform::Text& heading, int nWidth) {
    if (nCol < 0 || nCol > m_pList->columnCount())
        return;
    m_pList->insertColumn(nCol);
    m_pList->setHorizontalHeaderItem(nCol, new QTableWidgetItem(Q(heading)));
    m_pList->setColumnWidth(nCol, nWidth);
    // room for every column without a horizontal scroll bar
    int width = 0;
    for (int i = 0; i < m_pList->columnCount(); ++i)
        width += m_pList->columnWidth(i);
    m_pList->setMinimumWidth(width + 2 * m_pList->frameWidth() + 4);
}

void VersionWindow::AddRow(const platform::Text& name, const platform::Text& value) {
    const int row = m_pList->rowCount();
    m_pList->insertRow(row);
    m_pList->setItem(row, 0, new QTableWidgetItem(Q(name)));
    if (m_pList->columnCount() > 1)
        m_pList->setItem(row, 1, new QTableWidgetItem(Q(value)));
}

VersionRect VersionWindow::GetWindowRect() const {
    const QRect frame = frameGeometry();
    return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

VersionRect VersionWindow::GetWorkArea() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    const QRect area = screen->availableGeometry();
    return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void VersionWindow::MoveWindow(int x, int y) {
    move(x, y);
}

void VersionWindow::done(int result) {
    if (!m_bDestroyed) {
        m_bDestroyed = true;
        m_dlg.OnDestroy(*this);
    }
    QDialog::done(result);
}
