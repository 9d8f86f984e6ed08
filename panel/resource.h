// Resource identifiers of the panel program.
#pragma once

#define IDD_ABOUTBOX                     100
// Loaded into the system menu's About entry; left empty, the entry and its separator are not
// added.
#define IDS_ABOUTBOX                     101
#define IDD_KOVRA5120_GPIO_SAMPLE_DIALOG 102
// The icon the panel loads.
#define IDR_MAINFRAME                    128

// Output radios, top row first.
#define IDC_GPO06_HIGH                   1000
#define IDC_GPO06_LOW                    1001
#define IDC_GPO07_HIGH                   1002
#define IDC_GPO07_LOW                    1003
#define IDC_GPO10_HIGH                   1004
#define IDC_GPO10_LOW                    1005
#define IDC_GPO11_HIGH                   1006
#define IDC_GPO11_LOW                    1007
// Input radios, bottom row first.
#define IDC_GPI17_HIGH                   1008
#define IDC_GPI17_LOW                    1009
#define IDC_GPI16_HIGH                   1010
#define IDC_GPI16_LOW                    1011
#define IDC_GPI14_HIGH                   1012
#define IDC_GPI14_LOW                    1013
#define IDC_GPI12_HIGH                   1014
// Rows pair through kRows, not by number: the top row's input GPI12 is 1014.
#define IDC_GPI12_LOW                    1015
#define IDC_UPDATE                       1016

// The panel masks a system command with 0xFFF0 before comparing, so this keeps its low four bits
// zero.
#define IDM_ABOUTBOX                     0x0010
