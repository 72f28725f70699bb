/*
 * Builds the application on the single-instance base with the shared instance settings.
 */
#include "app/nerloapp.h"
#include "app/viewerstate.h"
#include "launch/instancesettings.h"

NerloApp::NerloApp(int& argc, char** argv)
    : GuardedApplication(argc, argv, instancesettings::secondariesAllowed,
                         instancesettings::guardOptions, instancesettings::linkTimeoutMs, QString())
{}

// Defined here because unique_ptr needs the complete ViewerState to delete it.
NerloApp::~NerloApp() = default;
