@echo off
rem Runs after the sample setup; it does nothing.
exit /b 0
