#pragma once

#include <QCoreApplication>
#include <memory>

// The application object kelvo-admin runs in: printing needs fonts, so the print command gets a
// QGuiApplication on the offscreen platform (no display needed); every other command a QCoreApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);
