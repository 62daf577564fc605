{
    'name': 'Cron probe',
    'version': '16.0.1.0.0',
    'summary': 'Scheduled actions that record their runs',
    'depends': ['base'],
    'data': ['data/ir_cron.xml'],
    'license': 'LGPL-3',
}
