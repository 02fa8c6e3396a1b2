rem Removes the run-time directories of the component.
rmdir /s /q "$(UBE_DestinationDir)\cache_data"
rmdir /s /q "$(ZelvanCommonDir)\UBE\logs"
