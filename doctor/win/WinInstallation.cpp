/*
 * Serves registrations and classes from the live registry in both views.
 */
#include "doctor/win/WinInstallation.h"

#include "doctor/win/RegistryViews.h"

RegistrySnapshot WinInstallation::registrations()
{
    return ReadRegistrations();
}

ClassRegistration WinInstallation::classRegistration(const std::string& clsid, int view)
{
    return ReadClass(clsid, view);
}
