#include "about/Unit3.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("About")); }

TAboutBox::~TAboutBox() = default;
