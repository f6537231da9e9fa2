/*
 * Shows a fixed-width modal dialog with the product title, version, notice and web address stacked
 * above a centred OK button. The address is a rich-text link whose activation goes to the desktop
 * services object, not to the label's own opening of links. Execute runs the dialog modally and
 * returns its result.
 */
#include "AboutWindow.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DesktopServices.h"

namespace tarvex {

TfrmAbout::TfrmAbout(const QString& title, const QString& version, const QString& webURL,
                     IDesktopServices& desktop, QWidget* parent)
    : QDialog(parent), desktop_(desktop) {
  setObjectName("frmAbout");
  setWindowTitle("About " + title);
  setModal(true);

  lblTitle = new QLabel(title, this);
  QFont big = lblTitle->font();
  // The title font is six points larger than the label's default, and bold.
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  lblTitle->setFont(big);
  lblTitle->setAlignment(Qt::AlignCenter);

  lblVersion = new QLabel(version, this);
  lblVersion->setAlignment(Qt::AlignCenter);

  lblNotice = new QLabel(QString::fromUtf8(kNotice), this);
  lblNotice->setAlignment(Qt::AlignCenter);
  lblNotice->setWordWrap(true);

  // The link goes through the desktop services so that tests can record it instead of opening it.
  lblWeb = new QLabel(QString("<a href=\"%1\">%2</a>").arg(webURL.toHtmlEscaped(), webURL.toHtmlEscaped()), this);
  lblWeb->setAlignment(Qt::AlignCenter);
  lblWeb->setTextFormat(Qt::RichText);
  lblWeb->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With this off, QLabel emits linkActivated instead of opening the URL itself, so only the
  // connected handler below opens it.
  lblWeb->setOpenExternalLinks(false);
  connect(lblWeb, &QLabel::linkActivated, this, [this](const QString& link) { desktop_.OpenUrl(link); });

  btnOK = new QPushButton("OK", this);
  // As the default button, OK is triggered by Enter, which accepts the dialog.
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(10);
  layout->addWidget(lblTitle);
  layout->addWidget(lblVersion);
  layout->addSpacing(6);
  layout->addWidget(lblNotice);
  layout->addWidget(lblWeb);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // Only the width is fixed; the height follows the layout's contents.
  setFixedWidth(420);
}

// Returns QDialog::Accepted when OK is pressed and Rejected when the dialog is closed any other
// way.
int TfrmAbout::Execute() { return exec(); }

}  // namespace tarvex
