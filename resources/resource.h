// Identifiers shared by the dialog template and the dialog procedure.
#ifndef VELISTO_RESOURCE_H
#define VELISTO_RESOURCE_H

#define IDD_SETTINGS 101

#define IDC_FORWARD_ADDRESS 1000
#define IDC_AUTO_SET_ADDRESS 1001
#define IDC_AUTO_SAVE 1002
#define IDC_SAVE_COMMAND 1003

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
