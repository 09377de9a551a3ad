/*
 * Numbers by which the window tests name their dialog and controls.
 */
#pragma once
#define IDD_TEST_DIALOG 101
#define IDC_TEST_EDIT 1001
#define IDC_TEST_BUTTON 1002
